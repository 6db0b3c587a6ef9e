// A file's extended attributes as a test sets and reads them: Linux's calls in attributes_linux.cpp,
// macOS's (with their position and options arguments) in attributes_darwin.cpp.
#pragma once

#include <optional>
#include <string>

namespace kestrow::testing {

// Sets the attribute `name` ("user.x" on Linux, any name on macOS) of `path`; false when the file
// system or the user cannot.
bool setAttribute(const std::string& path, const std::string& name, const std::string& value);

// The attribute `name` of `path`, or nothing when it has none.
std::optional<std::string> attribute(const std::string& path, const std::string& name);

}  // namespace kestrow::testing
