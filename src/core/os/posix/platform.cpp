// The platform facts that are the same on every POSIX system.
#include "core/os/platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kestrow::platform {

namespace {

std::expected<std::string, Error> lookUpWorkingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
  if (!path) return std::unexpected(sysError("getcwd", errno));
  return std::string(path.get());
}

// Taken while the program is loaded, before main runs, so that no later change of directory
// can touch it.
const std::expected<std::string, Error> directoryAtStart = lookUpWorkingDirectory();

}  // namespace

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? std::string(folder) : std::string("/tmp");
}

std::string serviceJobLabel() {
  const char* label = std::getenv("XPC_SERVICE_NAME");
  return label ? std::string(label) : std::string();
}

int parentProcessId() { return static_cast<int>(::getppid()); }

std::vector<Root> roots() { return {Root{"/", "/"}}; }

bool openWithShell(const std::string&) { return false; }

std::string accountSid() { return {}; }

void leaveConsole() {}

const std::expected<std::string, Error>& startDirectory() { return directoryAtStart; }

}  // namespace kestrow::platform
