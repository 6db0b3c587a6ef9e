// What tests read back from the file system, and the small fixtures they write, in the plainest
// form: no failure value, since a missing file is itself what many tests look for.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestrow::testing {

// The whole content of `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes `content` to `path` (created or truncated) and gives it `mode`.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);

// The permission bits (with set-id and sticky) of `path` itself, a link not followed; 0 when missing.
mode_t modeOf(const std::string& path);

}  // namespace kestrow::testing
