// SHA-256 of an open file's content from its current offset to its end, read through one fixed
// buffer, so that a file of any size costs the same memory.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::files {

// 64 lower-case hexadecimal digits, or the failure of a read. `abandoned` (may be empty) is asked
// between buffers, and a true answer ends the hash with a failure: a file can read for ever (a
// device, a file of /proc) and nobody may be waiting for its hash any more.
std::expected<std::string, Error> sha256Hex(int fd, std::string_view pathForErrors,
                                            const std::function<bool()>& abandoned = {});

}  // namespace kestrow::files
