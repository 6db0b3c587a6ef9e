// The record of one file or folder in every listing reply, and the JSON body of the changing routes.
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

struct pathBody {
  std::string Path;
  std::string From;
  std::string To;
};

}  // namespace kestrow
