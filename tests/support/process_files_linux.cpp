// Linux lists a process's descriptors as links in /proc/PID/fd; following one reaches the open file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process_files.h"

namespace kestrow::testing {

namespace {

std::filesystem::path descriptorFolder(pid_t pid) { return "/proc/" + std::to_string(pid) + "/fd"; }

// A "Name:   N kB" line of /proc/PID/status, in bytes.
long long statusBytes(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) return std::stoll(line.substr(name.size() + 1)) * 1024;
  }
  return -1;
}

}  // namespace

long long residentBytes(pid_t pid) { return statusBytes(pid, "VmRSS"); }

long long peakResidentBytes(pid_t pid) { return statusBytes(pid, "VmHWM"); }

int openDescriptorCount(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (std::filesystem::directory_iterator item(descriptorFolder(pid), error), end; !error && item != end;
       item.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

std::vector<std::string> unnamedFilesHeldOpen(pid_t pid) {
  std::vector<std::string> held;
  std::error_code error;
  for (const auto& link : std::filesystem::directory_iterator(descriptorFolder(pid), error)) {
    struct stat st{};
    if (::stat(link.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0) continue;
    held.push_back(std::filesystem::read_symlink(link.path(), error).string());
  }
  return held;
}

// Linux counts threads against the user's process limit and the system's, not per process.
long threadsPerProcessCap() { return 0; }

}  // namespace kestrow::testing
