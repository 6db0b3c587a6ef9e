#include "support/files.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrow::testing {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return "";  // a folder opens, but reading it fails
  }
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

mode_t modeOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void makeFolders(const std::string& path) { fs::create_directories(path); }

void makeLink(const std::string& target, const std::string& path) { fs::create_symlink(target, path); }

void setModTime(const std::string& path, std::int64_t seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

void renameItem(const std::string& from, const std::string& to) { fs::rename(from, to); }

void removeItem(const std::string& path) { fs::remove(path); }

std::string workingFolder() { return fs::current_path().string(); }

void changeWorkingFolder(const std::string& path) { fs::current_path(path); }

}  // namespace kestrow::testing
