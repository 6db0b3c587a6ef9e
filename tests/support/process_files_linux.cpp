// Linux lists a process's descriptors as links in /proc/PID/fd; following one reaches the open file.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

bool listensOnPort(pid_t pid, int port) {
  // /proc/net/tcp lists each socket as "sl local rem st ... uid timeout inode", addresses in hex
  // with the IPv4 address in the host's byte order (127.0.0.1 as 0100007F on every Linux we run).
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line, socketName;
  std::getline(table, line);  // the column titles
  while (socketName.empty() && std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, skip, inode;
    fields >> slot >> local >> remote >> state;
    for (int i = 0; i < 5; ++i) fields >> skip;  // queues, timer, retransmits, uid, timeout
    fields >> inode;
    if (local == wanted && state == "0A") socketName = "socket:[" + inode + "]";  // 0A: listening
  }
  if (socketName.empty()) return false;
  std::error_code error;
  for (const auto& link : std::filesystem::directory_iterator(descriptorFolder(pid), error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(link.path(), unreadable).string() == socketName) return true;
  }
  return false;
}

// Linux counts threads against the user's process limit and the system's, not per process.
long threadsPerProcessCap() { return 0; }

}  // namespace kestrow::testing
