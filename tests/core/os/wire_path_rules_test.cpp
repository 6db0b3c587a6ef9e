// The routes' path rules on each system, side by side: a POSIX path means what the system makes of
// its text, a Windows path what its cleaned form says ("\" a separator, "C:/.." the drive's root,
// "C:x" on the drive's root), so the folder forms, the root of a climb and the walks' root names
// differ exactly where the two systems read a path differently.
#include "core/os/wire_path_rules.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base/paths.h"

namespace kestrow::sys::rules {
namespace {

constexpr PathSystem posix = PathSystem::posix;
constexpr PathSystem windows = PathSystem::windows;

// One input and what each system's rule gives for it.
struct SideBySide {
  const char* path;
  const char* posix;
  const char* windows;
};

TEST(WirePathRules, TheFolderOfAPathStopsAtItsRoot) {
  // parent and lookupFolder: on Windows both are the cleaned path's folder, the drive root's own
  // folder being the drive root.
  const SideBySide parents[] = {
      {"C:/x", "C:", "C:/"},
      {"C:/", "C:", "C:/"},
      {"C:", ".", "C:/"},
      {"C:x", ".", "C:/"},
      {"c:\\Users\\ana\\x.txt", ".", "C:/Users/ana"},
      {"C:/a/b/", "C:/a/b", "C:/a"},
      {"C:/a/../..", "C:", "C:/"},
      {"/x", "/", "/"},
      {"\\x", ".", "/"},
      {"/", "/", "/"},
      {"x", ".", "."},
      {"a/b", "a", "a"},
      {"../x", "..", ".."},
      {"//server/share/x", "/server/share", "//server/share"},
  };
  for (const auto& c : parents) {
    EXPECT_EQ(parentOf(posix, c.path), c.posix) << c.path;
    EXPECT_EQ(parentOf(windows, c.path), c.windows) << c.path;
    EXPECT_EQ(lookupFolderOf(windows, c.path), c.windows) << c.path;
  }
  // POSIX keeps the text where the system resolves the last element; Windows resolves none first.
  const SideBySide lookups[] = {
      {"link/../f", "link/..", "."},
      {"/a/./b//", "/a/./b/", "/a"},
      {"C:\\x", ".", "C:/"},
  };
  for (const auto& c : lookups) {
    EXPECT_EQ(lookupFolderOf(posix, c.path), c.posix) << c.path;
    EXPECT_EQ(lookupFolderOf(windows, c.path), c.windows) << c.path;
  }
}

// A climb one element at a time (the folders /mkdir and /write create, the spool's folder) ends
// below the root, and the root it falls back on is the path's own drive.
TEST(WirePathRules, AClimbEndsBelowTheRootOfItsOwnDrive) {
  const SideBySide enclosing[] = {
      {"C:/a/b", "C:/a", "C:/a"},
      {"C:/a", "C:", ""},
      {"C:/", "", ""},
      {"D:\\a\\b\\", "", "D:/a"},
      {"/a/b", "/a", "/a"},
      {"/a", "", ""},
      {"a", "", ""},
      {"../a", "..", ".."},
  };
  for (const auto& c : enclosing) {
    EXPECT_EQ(enclosingOnPathOf(posix, c.path), c.posix) << c.path;
    EXPECT_EQ(enclosingOnPathOf(windows, c.path), c.windows) << c.path;
  }
  const SideBySide roots[] = {
      {"C:/a", ".", "C:/"},
      {"d:a", ".", "D:/"},
      {"/a", "/", "/"},
      {"\\a", ".", "/"},
      {"a/b", ".", "."},
      {"\\\\server\\share", ".", "//"},
  };
  for (const auto& c : roots) {
    EXPECT_EQ(rootFolderOf(posix, c.path), c.posix) << c.path;
    EXPECT_EQ(rootFolderOf(windows, c.path), c.windows) << c.path;
  }
}

TEST(WirePathRules, ChildPathsAreBuiltOnTheCleanedFolder) {
  // What a listing's or a walk's children are named by: childPrefix of the cleaned folder, + name.
  const SideBySide children[] = {
      {"C:/", "C:/f", "C:/f"},
      {"C:", "C:/f", "C:/f"},
      {"c:\\", "c:\\/f", "C:/f"},
      {"C:/..", "f", "C:/f"},
      {"C:\\Users\\ana\\", "C:\\Users\\ana\\/f", "C:/Users/ana/f"},
      {"C:/Users/../Windows", "C:/Windows/f", "C:/Windows/f"},
      {"/", "/f", "/f"},
      {"/a//b/./", "/a/b/f", "/a/b/f"},
      {".", "f", "f"},
      {"..", "../f", "../f"},
  };
  for (const auto& c : children) {
    EXPECT_EQ(childPrefixOf(posix, cleanPath(posix, c.path)) + "f", c.posix) << c.path;
    EXPECT_EQ(childPrefixOf(windows, cleanPath(windows, c.path)) + "f", c.windows) << c.path;
  }
  EXPECT_EQ(joinPath(windows, "C:/", "x"), "C:/x");
  EXPECT_EQ(joinPath(windows, "C:", "x"), "C:/x");
  EXPECT_EQ(joinPath(windows, "C:\\Users\\ana\\AppData\\Roaming", "qtb-kestrow-agent"),
            "C:/Users/ana/AppData/Roaming/qtb-kestrow-agent");
  EXPECT_EQ(joinPath(windows, "C:/", ".."), "C:/");
  EXPECT_EQ(joinPath(windows, "/", "x"), "/x");  // not the network path "//x"
  EXPECT_EQ(joinPath(windows, "\\", "x"), "/x");
  EXPECT_EQ(joinPath(windows, "//server", "share"), "//server/share");
  EXPECT_EQ(joinPath(windows, "", "a\\b"), "a/b");
  EXPECT_EQ(joinPath(posix, "/a/", "b\\c"), "/a/b\\c");
}

// /rmdir refuses every cleaned path of 3 bytes or fewer, and one of ".." elements alone, before it
// looks at anything: on Windows every spelling of a drive root cleans to "C:/" and is caught there.
TEST(WirePathRules, EverySpellingOfADriveRootFallsUnderTheShortPathBound) {
  auto boundRefuses = [](const char* path) {
    const std::string clean = cleanPath(windows, path);
    return clean.size() <= 3 || paths::onlyParentElements(clean);
  };
  for (const char* root : {"C:/", "c:", "C:\\", "C:/..", "C:\\..\\..", "c:x/..", "C:/Windows/..", "/", "\\",
                           "..", "..\\..", "a\\..\\..\\..", "."}) {
    EXPECT_TRUE(boundRefuses(root)) << root;
  }
  for (const char* folder : {"C:/x", "C:\\Users", "C:/Windows/../x", "xy\\z", "//server/share"}) {
    EXPECT_FALSE(boundRefuses(folder)) << folder;
  }
}

TEST(WirePathRules, AWalksRootNamesItselfByItsLastElement) {
  const SideBySide names[] = {
      {"C:\\Windows", "C:\\Windows", "Windows"},
      {"C:/Program Files/", "Program Files", "Program Files"},
      {"C:/", "C:", "C:"},
      {"c:\\", "c:\\", "c:"},
      {"C:", "C:", "C:"},
      {"C:node_modules", "C:node_modules", "node_modules"},
      {"/", "/", "/"},
      {"\\\\", "\\\\", "/"},
      {"/a/..", "..", ".."},
      {"a\\b", "a\\b", "b"},
  };
  for (const auto& c : names) {
    EXPECT_EQ(rootNameOf(posix, c.path), c.posix) << c.path;
    EXPECT_EQ(rootNameOf(windows, c.path), c.windows) << c.path;
  }
  struct Climb {
    const char* path;
    bool posix;
    bool windows;
  };
  const Climb climbs[] = {
      {"/a/../b", true, true}, {"a\\..\\b", false, true}, {"C:..", false, true},
      {"C:/..x", false, false}, {"/a/b", false, false}, {"..", true, true},
  };
  for (const auto& c : climbs) {
    EXPECT_EQ(holdsParentElement(posix, c.path), c.posix) << c.path;
    EXPECT_EQ(holdsParentElement(windows, c.path), c.windows) << c.path;
  }
}

TEST(WirePathRules, AbsolutePathsDoNotDependOnTheStartFolder) {
  struct Case {
    const char* path;
    bool posix;
    bool windows;
  };
  const Case cases[] = {
      {"/home/ana", true, false},  // on Windows: on the start folder's drive
      {"C:/Users/ana", false, true},
      {"c:\\Users", false, true},
      {"C:x", false, true},
      {"\\\\server\\share", false, true},
      {"x/y", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAbsolutePath(posix, c.path), c.posix) << c.path;
    EXPECT_EQ(isAbsolutePath(windows, c.path), c.windows) << c.path;
  }
  EXPECT_EQ(longestPathBytes(windows), 32763u);
}

}  // namespace
}  // namespace kestrow::sys::rules
