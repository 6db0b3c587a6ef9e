// The metadata record that the layer reads for every caller: the kind of each sort of item, its size,
// its modification time in whole seconds rounded down, its names, and the same-item test by
// identity. Made from real items, since the step from the system's record is what is tested.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "core/os/sys.h"
#include "support/scratch_folder.h"

namespace kestrow {
namespace {

// Gives `path` the modification time `seconds` + `nanoseconds`, links not followed.
void setModified(const std::string& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(MetadataTest, EachSortOfItemHasItsKindSizeAndTime) {
  testing::ScratchFolder scratch("metadata");
  const std::string file = scratch.at("file");
  std::ofstream(file) << "12345";
  const std::string folder = scratch.at("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
  const std::string link = scratch.at("link");
  ASSERT_EQ(::symlink("file", link.c_str()), 0);
  const std::string pipe = scratch.at("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string socketPath = scratch.at("socket");
  const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  setModified(file, 1700000000, 999999999);
  setModified(folder, -1, 500000000);  // half a second before 1970: rounded down to -1
  setModified(link, 1600000000, 0);

  struct Case {
    std::string path;
    bool followLink;
    sys::ItemKind kind;
    std::int64_t size;  // -1: not checked
    std::int64_t modSeconds;  // 0: not checked
  };
  const Case cases[] = {
      {file, false, sys::ItemKind::file, 5, 1700000000},
      {folder, false, sys::ItemKind::folder, -1, -1},
      {link, false, sys::ItemKind::link, 4, 1600000000},  // the link itself: its size is "file"'s length
      {link, true, sys::ItemKind::file, 5, 1700000000},   // followed: what it names
      {pipe, false, sys::ItemKind::stream, 0, 0},
      {socketPath, false, sys::ItemKind::stream, -1, 0},
      {"/dev/null", true, sys::ItemKind::stream, -1, 0},
  };
  for (const Case& c : cases) {
    auto meta = c.followLink ? sys::stat(c.path) : sys::lstat(c.path);
    ASSERT_TRUE(meta) << c.path;
    EXPECT_EQ(meta->kind, c.kind) << c.path;
    if (c.size >= 0) {
      EXPECT_EQ(meta->size, c.size) << c.path;
    }
    if (c.modSeconds != 0) {
      EXPECT_EQ(meta->modSeconds, c.modSeconds) << c.path;
    }
    EXPECT_FALSE(meta->onlyInCloud) << c.path;
  }
  auto folderMeta = sys::lstat(folder);
  ASSERT_TRUE(folderMeta);
  EXPECT_EQ(folderMeta->permissions & 0700, 0700u);
  EXPECT_EQ(folderMeta->owner, static_cast<std::uint32_t>(::geteuid()));
  ::close(socketFd);
}

TEST(MetadataTest, TwoNamesOfOneItemAreTheSameItemAndNoOtherIs) {
  testing::ScratchFolder scratch("metadata");
  const std::string first = scratch.at("first");
  const std::string second = scratch.at("second");
  const std::string other = scratch.at("other");
  std::ofstream(first) << "same";
  std::ofstream(other) << "same";
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);

  auto a = sys::lstat(first);
  auto b = sys::lstat(second);
  auto c = sys::lstat(other);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(sys::sameItem(*a, *b));
  EXPECT_FALSE(sys::sameItem(*a, *c));
  EXPECT_EQ(a->links, 2u);
  EXPECT_EQ(c->links, 1u);

  // Read from the open file and by its name in the open folder, the record is the same item's.
  const int folderFd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folderFd, 0);
  auto byFolder = sys::lstatAt(folderFd, "second", second);
  ASSERT_TRUE(byFolder);
  EXPECT_TRUE(sys::sameItem(*byFolder, *a));
  auto missing = sys::lstatAt(folderFd, "missing", scratch.at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::notFound);
  EXPECT_EQ(missing.error().text(), "lstat " + scratch.at("missing") + ": no such file or directory");
  ::close(folderFd);
}

}  // namespace
}  // namespace kestrow
