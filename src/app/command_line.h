// The agent's command line: the service managers start it with no argument, which serves; a person
// may ask for the usage text or the version. Read before anything is written, so that asking or
// mistyping leaves no token, no login item and no browser window behind.
#pragma once

#include <span>
#include <string>

namespace kestrow {

enum class Invocation { serve, help, version, wrong };

// What the arguments after the program's name ask for: none serves, and on Windows so does the login
// task's sign (desktop::loginItemArgument) alone; "--help" or "--version" alone asks for that text;
// anything else is wrong.
Invocation readCommandLine(std::span<const char* const> arguments);

// The usage text for --help, ended by a line feed.
std::string helpText();
// The version line for --version: the program's name and version, ended by a line feed.
std::string versionLine();
// The one-line usage printed on standard error for wrong arguments, ended by a line feed.
std::string usageLine();

}  // namespace kestrow
