// Wire paths on Windows: cleaned with their drive ("C:/.." stays "C:/"), opened as extended-length
// paths with relative and drive-less paths put under the start folder, network and device paths,
// stream names, reserved device names and trailing dots or spaces refused; and system paths read
// back to the wire form.
#include "core/os/windows_paths.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace kestrow::sys::rules {
namespace {

struct Mapping {
  std::string from;
  std::string to;
};

TEST(WindowsPaths, CleaningKeepsTheDriveAndNeverClimbsAboveIt) {
  const Mapping cases[] = {
      {"C:/Users/ana/x.txt", "C:/Users/ana/x.txt"},
      {"c:\\Users\\ana\\", "C:/Users/ana"},
      {"C:/..", "C:/"},
      {"C:\\..\\..\\Windows", "C:/Windows"},
      {"C:/a/../../b/./c//", "C:/b/c"},
      {"C:", "C:/"},
      {"C:x", "C:/x"},
      {"d:x\\..\\..\\y", "D:/y"},
      {"//server/share/x/../y", "//server/share/y"},
      {"\\\\server\\share", "//server/share"},
      {"a\\b/./c", "a/b/c"},
      {"../a", "../a"},
      {"x/../C:y", "./C:y"},
      {"a\\..\\C:\\Windows", "./C:/Windows"},
      {"./C:y", "./C:y"},
      {"/x//y/", "/x/y"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanWirePath(c.from), c.to) << c.from;
}

TEST(WindowsPaths, OpensExtendedLengthPathsUnderTheStartFolder) {
  const std::string start = "C:/Users/ana";
  const Mapping cases[] = {
      {"C:/Users/ana/x.txt", "\\\\?\\C:\\Users\\ana\\x.txt"},
      {"C:/..", "\\\\?\\C:\\"},
      {"d:/", "\\\\?\\D:\\"},
      {"C:x", "\\\\?\\C:\\x"},
      {"x.txt", "\\\\?\\C:\\Users\\ana\\x.txt"},
      {".", "\\\\?\\C:\\Users\\ana"},
      {"", "\\\\?\\C:\\Users\\ana"},
      {"..\\bob", "\\\\?\\C:\\Users\\bob"},
      {"../../../..", "\\\\?\\C:\\"},
      {"/Windows", "\\\\?\\C:\\Windows"},
      {"\\", "\\\\?\\C:\\"},
      {"C:/x/.con", "\\\\?\\C:\\x\\.con"},
      {"C:/x/CONSOLE", "\\\\?\\C:\\x\\CONSOLE"},
      {"C:/x/COM10", "\\\\?\\C:\\x\\COM10"},
      {"C:/x/NULL.txt", "\\\\?\\C:\\x\\NULL.txt"},
      {"C:/x/LPT", "\\\\?\\C:\\x\\LPT"},
      {"C:/x/caf\xC3\xA9", "\\\\?\\C:\\x\\caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsPath(c.from, start), c.to) << c.from;
}

TEST(WindowsPaths, PathsBeyondMaxPathKeepTheirWholeLength) {
  std::string wire = "C:";
  for (int i = 0; i < 40; ++i) wire += "/folder" + std::to_string(i);
  auto opened = windowsPath(wire, "C:/");
  ASSERT_TRUE(opened);
  EXPECT_GT(opened->size(), 260u);
  std::string expected = "\\\\?\\" + wire;
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(*opened, expected);
}

TEST(WindowsPaths, RefusesWhatWouldNameSomethingElse) {
  struct Case {
    std::string path;
    std::string start;
    PathRefusal refusal;
  } cases[] = {
      {"//server/share/x", "C:/", PathRefusal::networkPath},
      {"\\\\server\\share", "C:/", PathRefusal::networkPath},
      {"\\\\?\\C:\\x", "C:/", PathRefusal::networkPath},
      {"\\\\.\\COM1", "C:/", PathRefusal::networkPath},
      {"x.txt", "//server/share", PathRefusal::networkPath},
      {"/x", "//server/share", PathRefusal::networkPath},
      {"x.txt", "", PathRefusal::noDrive},
      {"x.txt", "relative/start", PathRefusal::noDrive},
      {"C:/x/a.txt:secret", "C:/", PathRefusal::streamName},
      {"C:/x/a.txt::$DATA", "C:/", PathRefusal::streamName},
      {"C:/C:/x", "C:/", PathRefusal::streamName},
      {"a/../C:/Windows", "C:/Users/ana", PathRefusal::streamName},  // relative: C:/Users/ana/C:/Windows
      {"C:/x/NUL", "C:/", PathRefusal::reservedName},
      {"C:/x/nul.txt", "C:/", PathRefusal::reservedName},
      {"C:/x/Com1.tar.gz", "C:/", PathRefusal::reservedName},
      {"C:/x/lpt9", "C:/", PathRefusal::reservedName},
      {"C:/x/LPT0", "C:/", PathRefusal::reservedName},
      {"C:/x/COM\xC2\xB9", "C:/", PathRefusal::reservedName},  // COM and superscript one
      {"C:/x/CON .txt", "C:/", PathRefusal::reservedName},
      {"C:/aux/y", "C:/", PathRefusal::reservedName},
      {"prn", "C:/", PathRefusal::reservedName},
      {"C:/x/a.", "C:/", PathRefusal::trailingDotOrSpace},
      {"C:/x/a ", "C:/", PathRefusal::trailingDotOrSpace},
      {"C:/x/.../y", "C:/", PathRefusal::trailingDotOrSpace},
  };
  for (const auto& c : cases) {
    auto opened = windowsPath(c.path, c.start);
    ASSERT_FALSE(opened) << c.path << " gave " << *opened;
    EXPECT_EQ(opened.error(), c.refusal) << c.path;
  }
}

TEST(WindowsPaths, SystemPathsReadBackToTheWireForm) {
  const Mapping cases[] = {
      {"C:\\Users\\ana", "C:/Users/ana"},
      {"c:\\Users\\ana\\", "C:/Users/ana"},
      {"C:\\", "C:/"},
      {"\\\\?\\C:\\Users\\ana\\x.txt", "C:/Users/ana/x.txt"},
      {"\\??\\D:\\x", "D:/x"},
      {"\\\\?\\UNC\\server\\share\\x", "//server/share/x"},
      {"\\\\server\\share", "//server/share"},
      {"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\x", "//?/Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(wirePathFromWindows(c.from), c.to) << c.from;
}

}  // namespace
}  // namespace kestrow::sys::rules
