// The JSON body of the changing routes: the path to act on, or the two paths of a move. A field the
// body does not give is left empty.
#pragma once

#include <string>

namespace kestrow {

struct pathBody {
  std::string Path;
  std::string From;
  std::string To;
};

}  // namespace kestrow
