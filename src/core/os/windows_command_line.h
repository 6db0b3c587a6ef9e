// A program's arguments as one Windows command line. Windows hands a program a single text, which
// its C run time splits back into arguments by fixed rules (quotes group, a backslash is literal
// unless it comes before a quote); this writes the text that splits back into exactly the given
// arguments. A pure function, built and tested on every system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrow::sys::rules {

// The command line for `arguments`, program name first: an argument with no space, tab, line break
// or quote, and not empty, stands as it is; any other is quoted, each quote inside preceded by a
// backslash, and each run of backslashes doubled where it comes before a quote (an inner one or the
// closing one). Nothing when an argument holds a NUL, which no command line can carry, or when the
// program name holds a quote, which the system's reading of the name does not take.
std::optional<std::string> windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace kestrow::sys::rules
