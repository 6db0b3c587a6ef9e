// runningPlatform on the POSIX systems: the kernel's own names from uname.
#include <sys/utsname.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "support/expected_texts.h"

namespace kestrow::testing {

namespace {

std::string lookUp(std::string_view key, std::initializer_list<std::pair<std::string_view, std::string_view>> table) {
  for (const auto& [name, value] : table) {
    if (name == key) return std::string(value);
  }
  return "";
}

}  // namespace

std::string runningPlatform() {
  utsname system{};
  if (::uname(&system) != 0) return "/";
  return lookUp(system.sysname, {{"Linux", "linux"}, {"Darwin", "darwin"}}) + "/" +
         lookUp(system.machine, {{"x86_64", "amd64"}, {"aarch64", "arm64"}, {"arm64", "arm64"}});
}

}  // namespace kestrow::testing
