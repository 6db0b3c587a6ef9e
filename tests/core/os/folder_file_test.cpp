// The named file that stands in for an anonymous one where the system has none (macOS, and Linux
// file systems without unnamed files): private under a temporary name until it is linked, and never
// left behind. The stand-in is what those systems use, so it is tested here directly.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/os/internal.h"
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
    EXPECT_TRUE(fs::path(temporary).filename().string().starts_with(".kestrow-upload-")) << temporary;
    EXPECT_EQ(modeOf(temporary), 0600u);
    ASSERT_TRUE(sys::writeAll(file->file.get(), "body", temporary));

    ASSERT_TRUE(sys::detail::linkStandIn(*file, scratch.path + "/target"));
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"target"});
    EXPECT_EQ(modeOf(scratch.path + "/target"), 0640u);  // what a new file gets under the mask
    std::ifstream in(scratch.path + "/target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body");
  }
  {
    // A name already taken: the link fails, the stand-in stays private and goes with its object.
    auto file = sys::detail::openStandInFile(scratch.path, 0644);
    ASSERT_TRUE(file);
    auto linked = sys::detail::linkStandIn(*file, scratch.path + "/target");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, EEXIST);
    EXPECT_EQ(modeOf(file->temporaryName.path()), 0600u);
  }
  { ASSERT_TRUE(sys::detail::openStandInFile(scratch.path, 0644)); }  // never linked
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"target"});
  std::ifstream in(scratch.path + "/target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body");
  ::umask(mask);
}

}  // namespace
}  // namespace kestrow
