#include "files/listing.h"

#include <gtest/gtest.h>

#include "core/paths.h"

namespace kestrow::files {
namespace {

// The listing builds each item's path from a prefix computed once per folder; it must agree with
// the clean join for every kind of folder text.
TEST(ListingTest, ChildPrefixAgreesWithCleanJoin) {
  for (const char* folder : {"/", "//", "/a", "/a/", "/a//b/./", "/a/b/..", "/..", ".", "./", "a/..", "..", "../..",
                             "../a", "a", "a/b/", "/a/../..", "x/./."}) {
    for (const char* name : {"f", "name with space", "..x", ".hidden"}) {
      EXPECT_EQ(childPathPrefix(folder) + name, paths::join(folder, name)) << folder << " + " << name;
    }
  }
}

}  // namespace
}  // namespace kestrow::files
