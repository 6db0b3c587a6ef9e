#include "app/command_line.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "build_config.h"

namespace kestrow {
namespace {

// What each command line asks for. The login task's sign serves on Windows, whose login item starts
// the agent with it, and is as wrong as any other argument elsewhere.
TEST(CommandLineTest, EachArgumentListAsksForOneThing) {
  const bool windows = config::osName == "windows";
  const std::pair<std::vector<const char*>, Invocation> cases[] = {
      {{}, Invocation::serve},
      {{"--help"}, Invocation::help},
      {{"--version"}, Invocation::version},
      {{"--login-item"}, windows ? Invocation::serve : Invocation::wrong},
      {{"--login-item", "--help"}, Invocation::wrong},
      {{"--help", "--version"}, Invocation::wrong},
      {{"--LOGIN-ITEM"}, Invocation::wrong},
      {{"-h"}, Invocation::wrong},
      {{""}, Invocation::wrong},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(readCommandLine(arguments), expected) << (arguments.empty() ? "(none)" : arguments.front());
  }
}

}  // namespace
}  // namespace kestrow
