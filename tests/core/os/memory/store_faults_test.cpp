// /write on a volume that fills up, served in process on the file system in memory: whichever road
// the body takes to its target, a write the room cannot hold fails with the volume's own no-space
// text and leaves the old content byte for byte, no new name beside it and the room as it was; one
// that fits needs its room only once where the body replaces the target. The disk can set this up
// only in a small volume of the test's own, mounted by the administrator.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/routes.h"
#include "core/os/memory/memory_files.h"
#include "core/os/sys.h"
#include "support/files.h"
#include "support/http_harness.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";
constexpr std::uint64_t mib = 1 << 20;

std::string content(std::uint64_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return bytes;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  auto dir = sys::openFolder(folder);
  if (!dir) return names;
  for (const auto& entry : sys::readFolderEntries(dir->get(), folder).value_or(std::vector<sys::FolderEntry>{})) {
    names.insert(entry.name);
  }
  return names;
}

std::uint64_t freeRoomIn(const std::string& folder) {
  auto dir = sys::openFolder(folder);
  return dir ? sys::freeRoom(dir->get(), folder).value_or(0) : 0;
}

class StoreFaultsTest : public ::testing::Test {
 protected:
  RawReply write(const std::string& path, const std::string& body) {
    return agent.roundTrip(request("POST", "/write?path=" + encode(path), token, body));
  }

  ScratchFolder scratch{"full-volume"};
  const std::string folder = scratch.path();
  const std::string target = folder + "/old.bin";
  Router table = buildRouteTable(token);
  InProcessServer agent{[this](http::Request& request, http::Reply& reply) { table.route(request, reply); }};
};

TEST_F(StoreFaultsTest, AWriteTheRoomCannotHoldLeavesTheOldFileAsItWas) {
  // Each case on a 4 MiB file with 14 MiB of room left. The body either lands beside the target and
  // replaces it (its blocks become the file's, the old file's come back), or, through a link, is
  // written in place, which asks for the new content's room beside the received body first.
  struct Case {
    const char* what;
    bool throughLink;
    std::uint64_t size;
    const char* failsAt;  // what the no-space failure names (relative to the folder), or nothing
  };
  const Case cases[] = {
      {"replaced: room for the new content once", false, 12 * mib, nullptr},
      {"replaced: the body runs out of room while it is received", false, 20 * mib, ""},
      {"in place: the body fits, the new content beside it does not", true, 12 * mib, "/link.bin"},
      {"in place: both fit", true, 6 * mib, nullptr},
      {"in place: the body runs out of room while it is received", true, 15 * mib, ""},
  };
  for (const Case& c : cases) {
    sys::memory::reset();
    ScratchFolder volume{"full-volume"};
    const std::string old = volume.at("old.bin"), link = volume.at("link.bin");
    const std::string before = content(4 * mib, 'a');
    writeFile(old, before);
    makeLink("old.bin", link);
    sys::memory::noSpaceAfter(14 * mib);
    const std::set<std::string> names = namesIn(volume.path());
    const std::uint64_t room = freeRoomIn(volume.path());

    const std::string body = content(c.size, 'b');
    auto reply = write(c.throughLink ? link : old, body);
    if (c.failsAt == nullptr) {
      EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":" + std::to_string(c.size) + "}\n") << c.what;
      EXPECT_TRUE(readFile(old) == body) << c.what;
    } else {
      EXPECT_EQ(reply.status, 500) << c.what;
      EXPECT_EQ(reply.body, "{\"error\":\"write failed: write " + volume.path() + c.failsAt +
                                ": no space left on device\"}\n")
          << c.what;
      EXPECT_TRUE(readFile(old) == before) << c.what;
      EXPECT_EQ(freeRoomIn(volume.path()), room) << c.what << ": the room the body took comes back";
    }
    EXPECT_EQ(namesIn(volume.path()), names) << c.what;
    EXPECT_EQ(sys::memory::openDescriptors(), 0u) << c.what;
  }
}

TEST_F(StoreFaultsTest, ARefusalOnAnyRoadIsTheReplyAndTheTargetStaysAsItWas) {
  // A chosen failure of the volume on each road: the new file's name refused (the road that places
  // a new file, then the in-place open that would create it), the target's open refused, a write to
  // the target failing (in place, through a link) once past its old end, which is cut back.
  using sys::memory::Call;
  struct Case {
    const char* what;
    const char* path;  // what the request names, in the folder
    Call call;
    const char* faultOn;
    ErrorKind kind;
    std::string expected;  // the failure's text after "write failed: "
  };
  const Case cases[] = {
      {"a new name refused", "fresh.bin", Call::create, "fresh.bin", ErrorKind::permission,
       "open " + folder + "/fresh.bin: permission denied"},
      {"the target's open refused", "old.bin", Call::open, "old.bin", ErrorKind::permission,
       "open " + folder + "/old.bin: permission denied"},
      {"the device fails a write in place", "link.bin", Call::write, "old.bin", ErrorKind::inputOutput,
       "write " + folder + "/link.bin: input/output error"},
  };
  for (const Case& c : cases) {
    writeFile(target, "old");
    makeLink("old.bin", folder + "/link.bin");
    const auto before = sys::lstat(target);
    ASSERT_TRUE(before);
    ASSERT_TRUE(sys::memory::failOn(c.call, folder + "/" + c.faultOn, c.kind)) << c.what;
    auto reply = write(folder + "/" + c.path, content(2 * mib, 'c'));
    EXPECT_EQ(reply.status, 500) << c.what;
    EXPECT_EQ(reply.body, "{\"error\":\"write failed: " + c.expected + "\"}\n") << c.what;
    auto after = sys::lstat(target);
    ASSERT_TRUE(after) << c.what;
    EXPECT_TRUE(sys::sameItem(*before, *after)) << c.what;
    EXPECT_EQ(after->size, 3) << c.what;
    if (c.call != Call::open) {
      EXPECT_EQ(readFile(target), "old") << c.what;  // the refused open would refuse this reading too
    }
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"link.bin", "old.bin"})) << c.what;
    sys::memory::reset();  // the next case's faults on a tree of its own
    ASSERT_NO_THROW(makeFolders(folder));
  }
}

}  // namespace
}  // namespace kestrow::testing
