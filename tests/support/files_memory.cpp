// The test helpers of files.h on the file system in memory, through the layer's own calls and the
// memory file system's makers.
#include <stdexcept>

#include "core/os/memory/memory_files.h"
#include "core/os/sys.h"
#include "support/files.h"

namespace kestrow::testing {

namespace {

void mustSucceed(const std::expected<void, Error>& done) {
  if (!done) throw std::runtime_error(done.error().text());
}

}  // namespace

std::string readFile(const std::string& path) { return sys::readFile(path).value_or(""); }

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  auto file = sys::openToRewrite(path, 0666);
  if (!file) return;  // as the disk's twin, which writes nothing where it cannot open
  (void)sys::writeAll(file->get(), content, path);
  (void)sys::changeMode(file->get(), mode, path);
}

mode_t modeOf(const std::string& path) {
  auto meta = sys::lstat(path);
  return meta ? static_cast<mode_t>(meta->permissions) : 0;
}

void makeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (auto made = sys::mkdir(folder, 0777); !made && made.error().kind != ErrorKind::exists) {
      throw std::runtime_error(made.error().text());
    }
    if (at == std::string::npos) return;
  }
}

void makeLink(const std::string& target, const std::string& path) { mustSucceed(sys::memory::makeLink(target, path)); }

void setModTime(const std::string& path, std::int64_t seconds) { mustSucceed(sys::memory::setModTime(path, seconds)); }

bool exists(const std::string& path) { return sys::lstat(path).has_value(); }

void renameItem(const std::string& from, const std::string& to) { mustSucceed(sys::rename(from, to)); }

void removeItem(const std::string& path) {
  auto meta = sys::lstat(path);
  if (!meta) return;
  mustSucceed(meta->kind == sys::ItemKind::folder ? sys::rmdir(path) : sys::unlink(path));
}

std::string workingFolder() { return sys::memory::workingFolder(); }

void changeWorkingFolder(const std::string& path) { sys::memory::setWorkingFolder(path); }

}  // namespace kestrow::testing
