// The Windows login item: the Task Scheduler task (autostart_windows.h), its definition written in
// UTF-16 to the agent's folder under the roaming application data, where the token is, and
// registered with schtasks. The task names the program by its Windows path and the user by the SID.
#include "desktop/system_autostart.h"

#include <algorithm>

#include "core/base/paths.h"
#include "core/os/platform.h"
#include "desktop/autostart_windows.h"
#include "desktop/login_item.h"

namespace kestrow::desktop {

namespace {

// A wire path ("C:/Users/ana/x.exe") as Windows' own programs write it, backslashes between elements.
std::string windowsForm(std::string_view path) {
  std::string text(path);
  std::ranges::replace(text, '/', '\\');
  return text;
}

std::expected<std::string, Error> taskFile(std::string_view executable) {
  auto text = taskscheduler::taskText(windowsForm(executable), platform::accountSid());
  if (!text) return text;
  auto bytes = taskscheduler::taskFileBytes(*text);
  if (!bytes) return std::unexpected(unwritablePathError());
  return std::move(*bytes);
}

std::string taskFolder(const std::string& home) {
  return paths::join(platform::userConfigFolder(home), "qtb-kestrow-agent");
}

std::vector<std::string> registerTask(const std::string& file) {
  return taskscheduler::registerCommand(windowsForm(file));
}

}  // namespace

std::optional<Error> EnsureAutostart() {
  static const std::string fileName = taskscheduler::taskName() + ".xml";
  return installLoginItem({taskFile, taskFolder, fileName, registerTask});
}

}  // namespace kestrow::desktop
