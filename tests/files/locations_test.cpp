#include "files/locations.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::files {
namespace {

TEST(LocationsTest, VolumesAreOwnSubFoldersInByteOrderFolderByFolder) {
  testing::ScratchFolder scratch("locations");
  const std::string& root = scratch.path();
  for (const char* folder : {"first/zeta", "first/Alpha", "first/beta", "second/only"}) {
    testing::makeFolders(root + "/" + folder);
  }
  testing::writeFile(root + "/first/file", "x");
  testing::makeLink(root + "/first/beta", root + "/first/link");
  testing::makeLink(root + "/first/file", root + "/first/filelink");

  auto locations = volumeLocations({root + "/first/", root + "/missing", root + "/first/file", root + "/second"});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& location : locations) {
    got.emplace_back(location.Name, location.Path);
    EXPECT_TRUE(location.IsDir);
    EXPECT_EQ(location.Size, 0);
    EXPECT_EQ(location.ModTime, 0);
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Alpha", root + "/first/Alpha"},
      {"beta", root + "/first/beta"},
      {"zeta", root + "/first/zeta"},
      {"only", root + "/second/only"},
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kestrow::files
