// The file list of the walk replies escapes a folder's part of the paths once for the files that
// follow one another in it; the list must still be byte for byte what escaping each path whole
// gives, whatever bytes the folders and names hold.
#include "walks/entry_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"

namespace kestrow::walks {
namespace {

struct Listed {
  std::string name;
  std::string path;
};

std::string listText(EntryBlocks files) {
  std::string text;
  for (const auto& block : std::move(files).takeBlocks()) text.append(block);
  return text;
}

TEST(EntryBlocksTest, ListsEachPathAsEscapingItWholeWould) {
  const std::vector<Listed> files = {
      {"a.txt", "/tree/a.txt"},
      {"b.txt", "/tree/b.txt"},
      // A folder ending in the first bytes of a line separator, then one holding a whole one.
      {"c", "/tree/\xE2\x80/c"},
      {"d", "/tree/\xE2\x80/d"},
      {"\xA8x", "/tree/\xE2\x80/\xA8x"},
      {"e", "/tree/sep\xE2\x80\xA8/e"},
      // Quotes, back slashes, control bytes, markup and bytes that begin no character.
      {"q\"\\\x01", "/tree/<&>\"\\\x1f\xFF/q\"\\\x01"},
      {"\xC3\xA9t\xC3\xA9", "/tree/<&>\"\\\x1f\xFF/\xC3\xA9t\xC3\xA9"},
      // Back in a folder listed before, and paths that are not a folder and the name.
      {"f", "/tree/f"},
      {"root-file", "root-file"},
      {"x", "/tree/y"},
      {"x", "/tree/ax"},
      {"", "/tree/"},
  };
  EntryBlocks blocks;
  std::string expected;
  for (const auto& file : files) {
    blocks.appendFile(file.name, file.path, 7, 1700000000);
    expected.push_back(expected.empty() ? '[' : ',');
    json::appendEntry(expected, file.name, file.path, false, 7, 1700000000);
  }
  expected.push_back(']');
  EXPECT_EQ(listText(std::move(blocks)), expected);
}

}  // namespace
}  // namespace kestrow::walks
