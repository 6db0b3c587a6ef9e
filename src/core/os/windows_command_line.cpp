#include "core/os/windows_command_line.h"

#include <string_view>

namespace kestrow::sys::rules {

namespace {

bool needsQuotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void appendArgument(std::string& line, std::string_view argument) {
  if (!needsQuotes(argument)) {
    line.append(argument);
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped; elsewhere they are literal.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  // Before the closing quote, so that it still closes.
  line.append(2 * backslashes, '\\');
  line.push_back('"');
}

}  // namespace

std::optional<std::string> windowsCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().find('"') != std::string::npos) return std::nullopt;
  std::string line;
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::nullopt;
    if (!line.empty()) line.push_back(' ');
    appendArgument(line, argument);
  }
  return line;
}

}  // namespace kestrow::sys::rules
