// /write on a file system with little room: the target ends either with its new content whole or
// with its old content byte for byte, and nothing is left behind. Runs in a small tmpfs of its own,
// mounted in a private mount namespace that the agent started afterwards shares; needs root on Linux.
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "agent_process.h"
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

TEST(FullDiskTest, AWriteThatFindsTooLittleRoomNeverLosesTheOldContent) {
  char pattern[] = "/tmp/kestrow-small-disk-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string disk = pattern;
  if (std::string why = mountSmallDisk(disk, 24 * mib); !why.empty()) {
    ::rmdir(disk.c_str());
    GTEST_SKIP() << why;
  }
  {
    AgentProcess agent;
    const std::string target = disk + "/old.bin";
    std::ofstream(target, std::ios::binary) << content(4 * mib, 'a');
    // Leave 14 MiB free with the old 4 MiB file in place.
    const std::uint64_t fill = freeBytes(disk) - 14 * mib;
    std::ofstream(disk + "/filler", std::ios::binary) << std::string(fill, 'f');
    const std::set<std::string> names = namesIn(disk);

    // 12 MiB over the 4 MiB file: room for the new content once, not twice. Where the spool can give
    // its blocks back as they are copied that is enough; where it cannot (the portable calls on
    // Linux), the write must fail with the old content whole.
    const std::string replacement = content(12 * mib, 'b');
    auto reply = roundTrip(request("POST", "/write?path=" + encode(target), agent.token(), replacement));
#ifndef KESTROW_NAMED_TEMPORARY_SPOOL
    EXPECT_EQ(reply.status, 200) << reply.body;
#endif
    std::string expected = content(4 * mib, 'a');
    if (reply.status == 200) {
      EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":" + std::to_string(12 * mib) + "}\n");
      expected = replacement;
      EXPECT_GE(freeBytes(disk), 5 * mib);  // 14 MiB less the 8 MiB the file grew by
    } else {
      EXPECT_EQ(reply.status, 500);
      EXPECT_NE(reply.body.find("no space left on device"), std::string::npos) << reply.body;
    }
    EXPECT_TRUE(readFile(target) == expected);
    EXPECT_EQ(namesIn(disk), names);

    // 20 MiB, which cannot fit even once: the file stays as it was, and the room comes back.
    const std::uint64_t freeBefore = freeBytes(disk);
    reply = roundTrip(request("POST", "/write?path=" + encode(target), agent.token(), content(20 * mib, 'c')));
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("no space left on device"), std::string::npos) << reply.body;
    EXPECT_TRUE(readFile(target) == expected);
    EXPECT_EQ(namesIn(disk), names);
    EXPECT_EQ(freeBytes(disk), freeBefore);
  }
  unmountSmallDisk(disk);
  ::rmdir(disk.c_str());
}

}  // namespace
}  // namespace kestrow::testing
