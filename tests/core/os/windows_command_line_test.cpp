#include "core/os/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrow::sys::rules {
namespace {

// The C run time's splitting of a command line's arguments after the program name, as Windows
// documents it ("Parsing C command-line arguments"): white space separates; a quote opens or closes a
// quoted part; 2n backslashes before a quote are n backslashes and the quote delimits, 2n+1 are n
// and a literal quote; backslashes before anything else are literal. Written from that description,
// not from the code under test, so that a line that splits wrongly shows here.
std::vector<std::string> splitAsTheRunTimeDoes(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) break;
    std::string argument;
    bool quoted = false;
    while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument.push_back('"');
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(backslashes, '\\');
        if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) argument.push_back(line[at++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

TEST(WindowsCommandLine, WritesTheDocumentedForms) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"schtasks", "/Create", "/TN", "com.dravemont.qtbkestrowagent", "/F"},
       "schtasks /Create /TN com.dravemont.qtbkestrowagent /F"},
      {{"schtasks", "/XML", "C:\\Users\\Ana Lima\\task.xml"}, "schtasks /XML \"C:\\Users\\Ana Lima\\task.xml\""},
      {{"p", ""}, "p \"\""},
      {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
      {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
      {{"C:\\Program Files\\x.exe", "a"}, "\"C:\\Program Files\\x.exe\" a"},
  };
  for (const auto& [arguments, line] : cases) EXPECT_EQ(windowsCommandLine(arguments), line) << line;
}

// Whatever the arguments hold, the run time reads back exactly them.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::string> awkward = {
      "", " ", "plain", "two words", "tab\there", "line\nbreak", "\"", "\\", "\\\\", "\\\"", "a\\", "a\\ b",
      "end\\\\", "\"quoted\"", "mid\"dle", "x\\\\\"y", "file:///C:/Users/ana/pair.html", "caf\xC3\xA9 \xE2\x82\xAC",
  };
  for (const std::string& argument : awkward) {
    auto line = windowsCommandLine({"program", argument, "last"});
    ASSERT_TRUE(line) << argument;
    auto split = splitAsTheRunTimeDoes(*line);
    ASSERT_EQ(split.size(), 3u) << *line;
    EXPECT_EQ(split[1], argument) << *line;
    EXPECT_EQ(split[2], "last") << *line;
  }
}

TEST(WindowsCommandLine, RefusesWhatNoLineCarries) {
  EXPECT_FALSE(windowsCommandLine({}));
  EXPECT_FALSE(windowsCommandLine({"program", std::string("a\0b", 3)}));
  EXPECT_FALSE(windowsCommandLine({"pro\"gram", "a"}));
}

}  // namespace
}  // namespace kestrow::sys::rules
