#include "core/base/paths.h"

#include <gtest/gtest.h>

#include "core/http/router.h"

namespace kestrow {
namespace {

TEST(PathsTest, CleanFollowsTheLexicalRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},           {"//", "/"},          {"///a//b/", "/a/b"},
      {"a/./b", "a/b"},   {"/..", "/"},         {"/../a", "/a"},      {"/a/../..", "/"},
      {"a/..", "."},      {"../a", "../a"},     {"../../a/..", "../.."}, {"a/../../b", "../b"},
      {"./", "."},        {"/a/b/../c/.", "/a/c"}, {"abc/", "abc"},   {"/tmp/../..", "/"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(paths::clean(input), expected) << input;
}

TEST(PathsTest, JoinAndParent) {
  EXPECT_EQ(paths::join("/a/", "b"), "/a/b");
  EXPECT_EQ(paths::join("", "b/"), "b");
  EXPECT_EQ(paths::join(".", "b"), "b");
  EXPECT_EQ(paths::join("/", ".."), "/");
  EXPECT_EQ(paths::join("a", "../.."), "..");
  const std::pair<const char*, const char*> parents[] = {
      {"file", "."}, {"/file", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"a//b", "a"}, {"/", "/"},
  };
  for (const auto& [input, expected] : parents) EXPECT_EQ(paths::parent(input), expected) << input;
}

// The three forms of a path's folder side by side: cleaned, as the system looks the last element
// up, and as a climb one element at a time sees it.
TEST(PathsTest, FolderFormsDifferWhereTheirUsesNeedIt) {
  struct Case {
    const char* path;
    const char* parent;
    const char* lookupFolder;
    const char* enclosing;
  };
  const Case cases[] = {
      {"file", ".", ".", ""},
      {"/file", "/", "/", ""},
      {"/a/b", "/a", "/a", "/a"},
      {"/a/b/", "/a/b", "/a/b", "/a"},
      {"a//b", "a", "a/", "a/"},
      {"link/../f", ".", "link/..", "link/.."},
      {"/a/./b//", "/a/b", "/a/./b/", "/a/."},
      {"//x", "/", "/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::parent(c.path), c.parent) << c.path;
    EXPECT_EQ(paths::lookupFolder(c.path), c.lookupFolder) << c.path;
    EXPECT_EQ(paths::enclosingOnPath(c.path), c.enclosing) << c.path;
  }
}

// Listings and walks build each item's path from a prefix computed once per folder.
TEST(PathsTest, OnlyParentElementsClimbAndNothingElse) {
  const std::pair<const char*, bool> cases[] = {
      {"..", true},      {"../..", true},    {"../../../..", true}, {"../a", false}, {"../...", false},
      {"...", false},    {"..a", false},     {"a/..", false},        {".", false},    {"/", false},
      {"", false},       {"../..a", false},  {"....", false},
  };
  for (const auto& [path, climbs] : cases) EXPECT_EQ(paths::onlyParentElements(path), climbs) << path;
}

TEST(PathsTest, ChildPrefixGivesTheCleanChildPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/f"},        {"//", "/f"},     {"/a", "/a/f"},     {"/a/", "/a/f"},   {"/a//b/./", "/a/b/f"},
      {"/a/b/..", "/a/f"}, {"/..", "/f"},   {".", "f"},         {"./", "f"},       {"a/..", "f"},
      {"..", "../f"},     {"../..", "../../f"}, {"../a", "../a/f"}, {"a/b/", "a/b/f"}, {"/a/../..", "/f"},
  };
  for (const auto& [folder, child] : cases) {
    EXPECT_EQ(paths::childPrefix(paths::clean(folder)) + "f", child) << folder;
  }
}

TEST(PathsTest, CanonicalRequestPathKeepsTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ping", "/ping"}, {"//ping", "/ping"}, {"/a/../ping", "/ping"}, {"/ping/", "/ping/"},
      {"ping", "/ping"},  {"/./", "/"},        {"/a/..", "/"},           {"/a/../", "/"},
      {"/x//y/", "/x/y/"}, {"/.", "/"},        {"/a/.", "/a"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(canonicalPath(input), expected) << input;
}

// A browser reads a backslash in a path as "/", and drops tabs and line breaks anywhere: written as they
// stand, "/\host" and "/<tab>/host" would send it to another host.
TEST(PathsTest, RedirectLocationNeverNamesAnotherHost) {
  struct Case {
    const char* canonical;
    const char* query;
    const char* location;
  };
  const Case cases[] = {
      {"/ping", "", "/ping"},
      {"/ping", "x=1", "/ping?x=1"},
      {"/\\evil.example/x", "", "/%5Cevil.example/x"},
      {"/\\/evil.example/ping", "a=1", "/%5C/evil.example/ping?a=1"},
      {"/\\\\evil.example", "", "/%5C%5Cevil.example"},
      {"/a\\b/", "", "/a%5Cb/"},  // as a browser would not: it would ask for "/a/b/"
      {"/\t/evil.example", "", "/%09/evil.example"},
      {"/\n/evil.example", "", "/%0A/evil.example"},
      {"/\r\\evil.example", "", "/%0D%5Cevil.example"},
      {"/ /x\x7F\x01", "", "/%20/x%7F%01"},
      {"/p%69ng", "", "/p%69ng"},
      {"/caf\xC3\xA9", "", "/caf\xC3\xA9"},
      {"/ping", "a=\\b", "/ping?a=\\b"},  // a query's backslash is no slash to a browser
      {"/ping", "a=1\tb c", "/ping?a=1%09b%20c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirectLocation(c.canonical, c.query), c.location) << c.canonical << " ? " << c.query;
  }
}

}  // namespace
}  // namespace kestrow
