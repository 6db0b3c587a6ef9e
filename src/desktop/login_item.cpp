#include "desktop/login_item.h"

#include <fcntl.h>

#include <chrono>

#include "build_config.h"
#include "core/folders.h"
#include "core/paths.h"
#include "core/os/sys.h"
#include "desktop/executable_path.h"
#include "core/os/platform.h"
#include "desktop/run_command.h"

namespace kestrow {

namespace {

// Creates or truncates `path` (0644 when created; an existing file keeps its mode) and writes
// `content`; a write failure wins over the close's. O_NONBLOCK keeps a FIFO in the file's place
// from holding start-up.
std::expected<void, Error> writeDefinition(const std::string& path, std::string_view content) {
  auto file = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto written = sys::writeAll(file->get(), content, path); !written) return written;
  return file->close(path);
}

}  // namespace

Error unwritablePathError() { return plainError("executable path cannot be written to the login item"); }

std::optional<Error> installLoginItem(const LoginItemFormat& format) {
  auto executable = executablePath();
  if (!executable) return executable.error();
  auto content = format.content(*executable);
  if (!content) return content.error();
  std::string home = platform::homeFolder();
  if (home.empty()) return plainError("$HOME is not defined");

  std::string folder = format.folder(home);
  if (auto made = makeFolders(folder, 0755); !made) return made.error();
  std::string file = paths::join(folder, format.fileName);
  if (auto written = writeDefinition(file, *content); !written) return written.error();

  runWaiting(format.registerCommand(file), std::chrono::seconds(config::commandWaitSeconds));
  return std::nullopt;
}

}  // namespace kestrow
