#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/router.h"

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

TEST(PathsTest, CanonicalRequestPathKeepsTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ping", "/ping"}, {"//ping", "/ping"}, {"/a/../ping", "/ping"}, {"/ping/", "/ping/"},
      {"ping", "/ping"},  {"/./", "/"},        {"/a/..", "/"},           {"/a/../", "/"},
      {"/x//y/", "/x/y/"}, {"/.", "/"},        {"/a/.", "/a"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(canonicalPath(input), expected) << input;
}

}  // namespace
}  // namespace kestrow
