// The flag that makes a file or folder immutable: nothing in an immutable folder can be added,
// removed or renamed, not even by root. Linux sets it with an ioctl (immutable_linux.cpp), macOS
// with chflags (immutable_darwin.cpp); the build picks the system's file.
#pragma once

#include <string>

namespace kestrow::testing {

// Sets (`on`) or clears the flag on `path`; false when the file system or the user cannot.
bool setImmutable(const std::string& path, bool on);

}  // namespace kestrow::testing
