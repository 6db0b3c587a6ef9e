// SHA-256 of an open file's content from its current offset to its end, read through one fixed
// buffer, so that a file of any size costs the same memory.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::files {

// 64 lower-case hexadecimal digits, or the failure of a read.
std::expected<std::string, Error> sha256Hex(int fd, std::string_view pathForErrors);

}  // namespace kestrow::files
