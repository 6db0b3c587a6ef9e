// /write on a file system with little room: the target ends either with its new content whole or
// with its old content byte for byte, and nothing is left behind; an upload needs its room once. Runs in a small tmpfs of its own,
// mounted in a private mount namespace that the agent started afterwards shares; needs root on Linux.
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

#include "agent_process.h"
#include "support/files.h"
#include "support/scratch_folder.h"
#include "support/small_disk.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t mib = 1 << 20;

std::string content(std::uint64_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return bytes;
}

std::uint64_t freeBytes(const std::string& folder) {
  struct statvfs space{};
  ::statvfs(folder.c_str(), &space);
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A 24 MiB disk of the test's own holding the 4 MiB file old.bin and a filler that leaves 14 MiB
// free, and an agent started after the mount, so that it sees the disk.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = mountSmallDisk(disk, 24 * mib); !why.empty()) GTEST_SKIP() << why;
    mounted = true;
    agent.emplace();
    std::ofstream(target, std::ios::binary) << content(4 * mib, 'a');
  }
  void TearDown() override {
    agent.reset();
    if (mounted) unmountSmallDisk(disk);
  }
  void leave14MiBFree() {
    std::ofstream(disk + "/filler", std::ios::binary) << std::string(freeBytes(disk) - 14 * mib, 'f');
  }
  RawReply write(const std::string& body) {
    return roundTrip(request("POST", "/write?path=" + encode(target), agent->token(), body));
  }

  ScratchFolder scratch{"small-disk"};
  const std::string disk = scratch.path();
  const std::string target = disk + "/old.bin";
  bool mounted = false;
  std::optional<AgentProcess> agent;
};

TEST_F(FullDiskTest, AWriteThatFindsTooLittleRoomNeverLosesTheOldContent) {
  leave14MiBFree();
  const std::set<std::string> names = namesIn(disk);

  // 12 MiB over the 4 MiB file: room for the new content once, not twice. The body lands beside
  // the target and replaces it: its blocks are the file's, and the old file's come back.
  const std::string replacement = content(12 * mib, 'b');
  auto reply = write(replacement);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":" + std::to_string(12 * mib) + "}\n");
  EXPECT_GE(freeBytes(disk), 5 * mib);  // 14 MiB less the 8 MiB the file grew by
  EXPECT_TRUE(readFile(target) == replacement);
  EXPECT_EQ(namesIn(disk), names);

  // 20 MiB, which cannot fit even once: the file stays as it was, and the room comes back.
  const std::uint64_t freeBefore = freeBytes(disk);
  reply = write(content(20 * mib, 'c'));
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("no space left on device"), std::string::npos) << reply.body;
  EXPECT_TRUE(readFile(target) == replacement);
  EXPECT_EQ(namesIn(disk), names);
  EXPECT_EQ(freeBytes(disk), freeBefore);
}

// A file with a second name is rewritten in place, where a disk that copies on write may need new
// room for every block: the write goes ahead only when the free room holds the whole new content
// beside the received body, and otherwise leaves both names with the old content.
TEST_F(FullDiskTest, AWriteInPlaceAsksForTheWholeNewSizeBeforeItsFirstByte) {
  const std::string twin = disk + "/twin.bin";
  ASSERT_EQ(::link(target.c_str(), twin.c_str()), 0);
  leave14MiBFree();
  const std::set<std::string> names = namesIn(disk);
  struct Case {
    std::uint64_t size;
    bool fits;  // with the body received, 14 MiB less its size is left for the new content
  };
  std::string expected = content(4 * mib, 'a');
  for (const Case& c : {Case{12 * mib, false}, Case{8 * mib, false}, Case{6 * mib, true}, Case{3 * mib, true}}) {
    const std::string body = content(c.size, static_cast<char>('b' + c.size / mib));
    auto reply = write(body);
    if (c.fits) {
      EXPECT_EQ(reply.status, 200) << c.size << ": " << reply.body;
      expected = body;
    } else {
      EXPECT_EQ(reply.status, 500) << c.size;
      EXPECT_EQ(reply.body, "{\"error\":\"write failed: write " + target + ": no space left on device\"}\n");
    }
    EXPECT_TRUE(readFile(target) == expected) << c.size;
    EXPECT_TRUE(readFile(twin) == expected) << c.size;
    EXPECT_EQ(namesIn(disk), names) << c.size;
  }
}

}  // namespace
}  // namespace kestrow::testing
