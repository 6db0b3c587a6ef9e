// The record of one file or folder in every listing reply.
#pragma once

#include <cstdint>
#include <string>

namespace kestrow {

struct entry {
  std::string Name;
  std::string Path;
  bool IsDir = false;
  std::int64_t Size = 0;
  std::int64_t ModTime = 0;
};

}  // namespace kestrow
