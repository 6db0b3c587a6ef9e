// Stand-in commands put on PATH in place of the desktop's own (service managers, browser openers), so
// that a test sees what would have been run and nothing real ever is.
#pragma once

#include <string>

namespace kestrow::testing {

// Writes the executable script `folder`/`name` that appends each of its arguments, one a line, to
// `folder`/`name`.calls, then a line "---", and exits 0.
void writeRecordingStandIn(const std::string& folder, const std::string& name);

// Writes the executable shell script `folder`/`name` whose body is `body`.
void writeStandIn(const std::string& folder, const std::string& name, const std::string& body);

// What the recording stand-in `name` in `folder` has recorded so far.
std::string recordedCalls(const std::string& folder, const std::string& name);

}  // namespace kestrow::testing
