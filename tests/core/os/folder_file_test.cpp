// The named file that stands in for an anonymous one where the system has none (macOS, and Linux
// file systems without unnamed files): private under a temporary name that records its owner until
// it is put in place, never left behind by a live owner and removed once its owner has died. The
// stand-in is what those systems use, so it is tested here directly.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/os/posix/internal.h"
#include "core/os/sys.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

using testing::modeOf;

struct Scratch {
  testing::ScratchFolder folder{"folder-file"};
  const std::string& path = folder.path();
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path)) found.push_back(entry.path().filename().string());
    return found;
  }
};

TEST(FolderFileTest, AStandInIsPrivateUntilLinkedAndNeverLeftBehind) {
  const mode_t mask = ::umask(027);
  Scratch scratch;
  {
    auto file = sys::detail::openStandInFile(scratch.path, 0644);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_EQ(scratch.names().size(), 1u);
    const std::string temporary = file->temporaryName.path();
    auto owner = sys::rules::standInOwner(fs::path(temporary).filename().string());
    ASSERT_TRUE(owner) << temporary;
    EXPECT_EQ(owner->pid, ::getpid());
    EXPECT_FALSE(sys::rules::ownerHasEnded(*owner, sys::detail::processNow(::getpid()))) << temporary;
    EXPECT_EQ(modeOf(temporary), 0600u);
    ASSERT_TRUE(sys::writeAll(file->file.get(), "body", temporary));

    ASSERT_TRUE(sys::detail::placeStandIn(*file, scratch.path + "/target", false));
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"target"});
    // What a new file gets under the mask the process started with: the agent never changes it,
    // and reading it later would mean setting it for a moment under the other threads' feet.
    EXPECT_EQ(modeOf(scratch.path + "/target"), 0644u & ~mask);
    std::ifstream in(scratch.path + "/target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body");
  }
  {
    // A name already taken: a new file is refused, the stand-in stays private and goes with its object.
    auto file = sys::detail::openStandInFile(scratch.path, 0644);
    ASSERT_TRUE(file);
    auto placed = sys::detail::placeStandIn(*file, scratch.path + "/target", false);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().code, EEXIST);
    EXPECT_EQ(modeOf(file->temporaryName.path()), 0600u);
  }
  { ASSERT_TRUE(sys::detail::openStandInFile(scratch.path, 0644)); }  // never linked
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"target"});
  std::ifstream in(scratch.path + "/target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body");
  ::umask(mask);
}

// The identity of the file `path` names, not followed.
sys::FileIdentity identityAt(const std::string& path) {
  auto st = sys::lstat(path);
  return st ? st->identity : sys::FileIdentity{};
}

TEST(FolderFileTest, ReplacingPutsTheFileInPlaceWithItsModeAndANewFileNeverReplaces) {
  Scratch scratch;
  const std::string target = scratch.path + "/target";
  testing::writeFile(target, "old", 0644);
  {
    auto file = sys::openFolderFile(scratch.path, 0644);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(sys::writeAll(file->file.get(), "new", "new"));
    file->placedMode = 0604;
    auto switched = sys::switchInFile(*file, target, identityAt(target));
    ASSERT_TRUE(switched) << switched.error().text();
    EXPECT_EQ(*switched, sys::Switched::yes);
  }
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"target"});
  EXPECT_EQ(testing::readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0604u);
  {
    auto file = sys::openFolderFile(scratch.path, 0644);
    ASSERT_TRUE(file);
    auto placed = sys::placeNewFile(*file, scratch.path + "/target");
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().code, EEXIST);
  }
  EXPECT_EQ(testing::readFile(scratch.path + "/target"), "new");

  // The rename that never replaces, and its fallback through a link where a volume refuses the flag.
  for (auto rename : {&sys::renameNoReplace, &sys::detail::renameNoReplaceByLink}) {
    testing::writeFile(scratch.path + "/from", "from", 0644);
    auto refused = rename(scratch.path + "/from", scratch.path + "/target");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    ASSERT_TRUE(rename(scratch.path + "/from", scratch.path + "/moved"));
    EXPECT_EQ(testing::readFile(scratch.path + "/moved"), "from");
    EXPECT_EQ(scratch.names().size(), 2u);
    fs::remove(scratch.path + "/moved");
  }
}

// The switch replaces only the file it was chosen for, with that one name: whatever else the name
// came to refer to is left as it was, and so is the chosen file.
TEST(FolderFileTest, ASwitchLeavesANameThatNoLongerNamesTheChosenFileAlone) {
  Scratch scratch;
  const std::string target = scratch.path + "/target";
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a second name", [&] { fs::create_hard_link(target, scratch.path + "/second"); }, {"second", "target"}},
      {"a link in its place",
       [&] {
         fs::rename(target, scratch.path + "/moved");
         fs::create_symlink("moved", target);
       },
       {"moved", "target"}},
      // The chosen file lives on under another name, as the replace holds it open: its number is
      // not given to the newcomer.
      {"another file in its place",
       [&] {
         fs::rename(target, scratch.path + "/kept");
         testing::writeFile(target, "old", 0644);
       },
       {"kept", "target"}},
  };
  for (const auto& c : cases) {
    for (const auto& entry : fs::directory_iterator(scratch.path)) fs::remove(entry.path());
    testing::writeFile(target, "old", 0644);
    const sys::FileIdentity chosen = identityAt(target);
    c.meanwhile();
    {
      auto file = sys::openFolderFile(scratch.path, 0644);
      ASSERT_TRUE(file) << file.error().text();
      ASSERT_TRUE(sys::writeAll(file->file.get(), "new", "new"));
      file->placedMode = 0644;
      auto switched = sys::switchInFile(*file, target, chosen);
      ASSERT_TRUE(switched) << c.what << ": " << switched.error().text();
      EXPECT_EQ(*switched, sys::Switched::nameMoved) << c.what;
    }
    auto names = scratch.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(testing::readFile(target), "old") << c.what;
  }
}

TEST(FolderFileTest, OnlyTheStandInsOfDeadOwnersAreRemoved) {
  Scratch scratch;
  const auto self = sys::detail::processNow(::getpid());
  ASSERT_EQ(self.kind, sys::rules::ProcessNow::running);
  const std::string me = std::to_string(::getpid());
  const std::string started = std::to_string(self.started);
  struct Case {
    std::string name;
    bool folder;
    bool removed;
  };
  const Case cases[] = {
      {".kestrow-upload-" + me + "-" + started + "-0123456789ab", false, false},          // alive
      {".kestrow-upload-" + me + "-" + started + "1-0123456789ab", false, true},          // its id, reused
      {".kestrow-upload-" + me + "-0-0123456789ad", false, false},  // its own, start time not read
      {".kestrow-upload-2147483000-5-0123456789ab", false, true},                          // no such process
      {".kestrow-upload-2147483000-0-0123456789ae", false, true},  // no such process, start time not read
      {".kestrow-upload-2147483000-5-0123456789ac", true, false},                          // a folder
      {".kestrow-upload-0123456789ab", false, false},                                      // no owner recorded
      {".kestrow-upload-2147483000-5-0123456789ab.bak", false, false},                     // not such a name
      {"kestrow-upload-2147483000-5-0123456789ab", false, false},
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directory(scratch.path + "/" + c.name);
    } else {
      testing::writeFile(scratch.path + "/" + c.name, "left", 0600);
    }
  }
  sys::removeDeadStandIns(scratch.path);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(scratch.path + "/" + c.name), !c.removed) << c.name;
}

// A dead owner's stand-in that records its target holds the new content whole: where the target is
// gone (a rename on FAT lost it), it takes its place; where the old file is still there, it goes;
// where the target holds the same bytes, the two may share their clusters, and it stays.
TEST(FolderFileTest, ADeadReadyStandInTakesTheNameItRecordsWhenThatIsFree) {
  Scratch scratch;
  const std::string dead = ".kestrow-upload-2147483000-5-0123456789ab";
  testing::writeFile(scratch.path + "/" + dead + "-lost.txt", "new", 0644);
  testing::writeFile(scratch.path + "/" + dead + "-kept.txt", "new", 0644);
  testing::writeFile(scratch.path + "/kept.txt", "old", 0644);
  testing::writeFile(scratch.path + "/" + dead + "-shared.txt", "new", 0644);
  testing::writeFile(scratch.path + "/shared.txt", "new", 0644);
  sys::removeDeadStandIns(scratch.path);
  auto names = scratch.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{dead + "-shared.txt", "kept.txt", "lost.txt", "shared.txt"}));
  EXPECT_EQ(testing::readFile(scratch.path + "/lost.txt"), "new");
  EXPECT_EQ(testing::readFile(scratch.path + "/kept.txt"), "old");
}

// A piece of the spool is given back once copied where the file system can: the result says
// whether it did, which the blocks confirm, on each build alike.
TEST(FolderFileTest, ReleasingARangeSaysWhetherItsBlocksCameBack) {
  Scratch scratch;
  auto file = sys::openFolderFile(scratch.path, 0600);
  ASSERT_TRUE(file);
  const std::string content(4 << 20, 'r');
  ASSERT_TRUE(sys::writeAll(file->file.get(), content, "spool"));
  ::fsync(file->file.get());
  auto before = sys::fstat(file->file.get(), "spool");
  ASSERT_TRUE(before);
  const bool gaveBack = sys::releaseRange(file->file.get(), 12345, 2 << 20);
  auto after = sys::fstat(file->file.get(), "spool");
  ASSERT_TRUE(after);
  if (gaveBack) {
    EXPECT_LT(after->allocated, before->allocated);
  } else {
    EXPECT_EQ(after->allocated, before->allocated);
  }
  EXPECT_EQ(after->size, before->size);
}

}  // namespace
}  // namespace kestrow
