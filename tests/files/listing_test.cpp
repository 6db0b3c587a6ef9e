#include "files/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::files {
namespace {

// Names that differ only in letter case sort by their bytes among themselves, so that two listings
// of one folder agree: every spelling of "readme" in capitals and small letters, and two folders.
TEST(ListingTest, NamesEqualInLowerCaseComeInByteOrder) {
  testing::ScratchFolder scratch("listing");
  std::vector<std::string> files;
  for (unsigned capitals = 0; capitals < 64; ++capitals) {
    std::string name = "readme";
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (capitals & (1u << i)) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    files.push_back(name);
    testing::writeFile(scratch.at(name), "");
  }
  for (const char* folder : {"docs", "Docs"}) testing::makeFolders(scratch.at(folder));
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {"Docs", "docs"};
  expected.insert(expected.end(), files.begin(), files.end());

  for (int call = 0; call < 2; ++call) {
    auto items = readListing(scratch.path());
    ASSERT_TRUE(items) << items.error().text();
    std::vector<std::string> names;
    for (const auto& item : *items) names.push_back(item.Name);
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace kestrow::files
