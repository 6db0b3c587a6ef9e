// Browsing seen from a client: the starting locations, folder listings, file content and digests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "agent_process.h"
#include "support/files.h"
#include "support/name_rules.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// Modification times the fixtures get: half a second past a whole second, so rounding shows.
constexpr std::int64_t fixtureSeconds = 1600000000;

// Stamps the item itself, not what a link points to. The half second tells rounding from cutting
// off: the expected JSON holds 1600000000, and an agent that rounded up would send 1600000001. The
// ASSERT leaves only this helper, so a failed call marks the test failed but the test goes on.
void setModTime(const std::string& path) {
  timespec times[2] = {{fixtureSeconds, 500000000}, {fixtureSeconds, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Taken with lstat, so a link counts with its own size: the length of its target's text, 4 for a
// link to "beta", not the size of the folder behind it.
std::int64_t ownSize(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_size;
}

// The JSON form of a listed item whose name and path need no escaping; size from its own metadata.
std::string itemJson(const std::string& name, const std::string& path, bool isDir, const std::string& onDisk) {
  // `path` is the name expected in the reply and `onDisk` the local one used for the size; they
  // differ where the wire path does. The time is always the fixture's, so setModTime must have run
  // on the item before the agent lists it.
  return "{\"name\":\"" + name + "\",\"path\":\"" + path + "\",\"is_dir\":" + (isDir ? "true" : "false") +
         ",\"size\":" + std::to_string(ownSize(onDisk)) + ",\"mod_time\":" + std::to_string(fixtureSeconds) + "}";
}

// Starting locations carry a fixed size and time of 0, unlike listed items, so nothing is read
// from disk here.
std::string locationJson(const std::string& name, const std::string& path) {
  return "{\"name\":\"" + name + "\",\"path\":\"" + path + "\",\"is_dir\":true,\"size\":0,\"mod_time\":0}";
}

class BrowsingTest : public ::testing::Test {
 protected:
  // Opens a new connection for the request, so these helpers cannot show whether a connection
  // stays usable; tests of that hold a Client of their own.
  RawReply get(const std::string& target) { return roundTrip(request("GET", target, agent.token())); }
  RawReply list(const std::string& path) { return get("/list?path=" + encode(path)); }

  // GoogleTest builds a new fixture object for each test, so every TEST_F gets a freshly started
  // agent with its own folders, and no fixture can leak into another test.
  AgentProcess agent;
};

// The targets are complete requests, so the empty token is what earns the 401 and not a missing
// parameter.
TEST_F(BrowsingTest, RoutesAreGuarded) {
  for (const char* target : {"/drives", "/list?path=/", "/read?path=/etc/hostname", "/hash?path=/etc/hostname"}) {
    auto reply = roundTrip(request("GET", target, ""));
    EXPECT_EQ(reply.status, 401) << target;
  }
}

// Only the two ends of the list are compared, because the locations between them depend on the
// machine the test runs on.
TEST_F(BrowsingTest, DrivesStartWithRootAndEndWithHome) {
  auto reply = get("/drives");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  std::string root = "{\"drives\":[" + locationJson("/", "/");
  std::string home = locationJson("Home", agent.home()) + "]}\n";
  EXPECT_EQ(reply.body.substr(0, root.size()), root);
  // Must stop the test on failure: with a shorter body the subtraction below would wrap round to a
  // huge position and substr would throw.
  ASSERT_GE(reply.body.size(), home.size());
  EXPECT_EQ(reply.body.substr(reply.body.size() - home.size()), home);
}

// A plain TEST, since the fixture would start an agent with a home. The agent of one round is
// destroyed at the end of the loop body, before the next one starts, as a busy port fails a start.
TEST(BrowsingDrivesTest, NoHomeLocationWithoutHome) {
  for (const auto& start : homelessStarts) {
    AgentProcess agent(start.home, start.env);
    auto reply = roundTrip(request("GET", "/drives", agent.token()));
    EXPECT_EQ(reply.status, 200) << start.name;
    // rfind with position 0 can match only at the very start, so this is a prefix test that leaves
    // room for further locations.
    EXPECT_EQ(reply.body.rfind("{\"drives\":[" + locationJson("/", "/"), 0), 0u) << start.name << reply.body;
    EXPECT_EQ(reply.body.find("\"Home\""), std::string::npos) << start.name << reply.body;
  }
}

TEST_F(BrowsingTest, ListPutsFoldersFirstByLowerCasedNameWithOwnMetadata) {
  std::string dir = agent.scratch() + "/fixture";
  for (const char* folder : {"beta", "Alpha", "zed"}) fs::create_directories(dir + "/" + folder);
  writeFile(dir + "/b.txt", "bbb");
  writeFile(dir + "/A.txt", "a");
  writeFile(dir + "/c", "");
  fs::create_directory_symlink("beta", dir + "/link");  // a link to a folder is not a folder
  // "ÄB" sorts after "äa" once lower-cased, though its bytes come first.
  writeFile(dir + "/\xC3\x84" "B", "x");
  // The literal is split because a hex escape takes in all hex digits that follow: written in one
  // piece, the "a" would become part of the escape. The same holds for the "B" of the other name.
  writeFile(dir + "/\xC3\xA4" "a", "xy");
  // Runs after all items are written, since writing would set the time anew. The empty name at the
  // end stands for the fixture folder itself.
  for (const char* name : {"beta", "Alpha", "zed", "b.txt", "A.txt", "c", "link", "\xC3\x84" "B", "\xC3\xA4" "a", ""}) {
    setModTime(dir + "/" + name);
  }

  // A path that needs cleaning: the entries must come back under the cleaned folder, while the
  // reply's own "path" repeats the text exactly as sent.
  auto reply = list(dir + "/zed/../");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  auto item = [&](const std::string& name, bool isDir) {
    return itemJson(name, dir + "/" + name, isDir, dir + "/" + name);
  };
  // Folders come first, then the rest with upper and lower case mixed. The link stands among the
  // files, between "c" and the two names that begin with a letter outside ASCII.
  EXPECT_EQ(reply.body, "{\"entries\":[" + item("Alpha", true) + "," + item("beta", true) + "," + item("zed", true) +
                            "," + item("A.txt", false) + "," + item("b.txt", false) + "," + item("c", false) + "," +
                            item("link", false) + "," + item("\xC3\xA4" "a", false) + "," +
                            item("\xC3\x84" "B", false) + "],\"path\":\"" + dir + "/zed/../\"}\n");
}

// Large folders have their metadata read on two threads; the reply must not show it. Names whose
// byte order differs from their lower-cased order, a folder in every hundred, and sizes that give
// each item away, listed several times over.
TEST_F(BrowsingTest, ListOfLargeFolderIsWholeAndInOrder) {
  std::string dir = agent.scratch() + "/large";
  fs::create_directory(dir);
  constexpr int count = 5000;
  // The number runs against i: 0 gives "Item-05000" and 4999 gives "item-00001". By bytes
  // "Item-04997" (i = 3) would precede "item-04996" (i = 4); lower-cased, the number alone decides
  // and the order is reversed.
  auto nameOf = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s-%05d", i % 3 == 0 ? "Item" : "item", count - i);
    return std::string(name);
  };
  for (int i = 0; i < count; ++i) {
    std::string path = dir + "/" + nameOf(i);
    if (i % 100 == 0) {
      fs::create_directory(path);
    } else {
      // Sizes run from 0 to 49 bytes, so neighbouring files differ and metadata attached to the
      // wrong name shows up in the comparison.
      writeFile(path, std::string(static_cast<std::size_t>(i % 50), 'x'));
    }
    setModTime(path);
  }
  // Folders first, then by lower-cased name: here by descending i within each group.
  std::string expected = "{\"entries\":[";
  // Two passes over the same numbers, first taking the multiples of 100 (the 50 folders), then
  // everything else.
  for (bool folders : {true, false}) {
    for (int i = count - 1; i >= 0; --i) {
      if ((i % 100 == 0) != folders) continue;
      // The text ends in "[" only before the first item; after an item it ends in "}", so a comma
      // goes between items and never before the first.
      if (expected.back() != '[') expected += ",";
      expected += itemJson(nameOf(i), wirePath(dir) + "/" + nameOf(i), folders, dir + "/" + nameOf(i));
    }
  }
  expected += "],\"path\":\"" + wirePath(dir) + "\"}\n";
  for (int round = 0; round < 5; ++round) {
    auto reply = list(wirePath(dir));
    EXPECT_EQ(reply.status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints the round and the length, not two texts
    // of 5000 items.
    EXPECT_TRUE(reply.body == expected) << "round " << round << ": " << reply.body.size() << " bytes";
  }
}

TEST_F(BrowsingTest, ListEscapesAwkwardNames) {
  std::string dir = agent.scratch() + "/names";
  fs::create_directories(dir);
  const bool byteNames = nameRulesOf(dir).anyBytes;
  if (!byteNames) noteLeftOut("the name that is not UTF-8", "this file system takes UTF-8 names only");
  for (const char* name : {"a<b&c", "line\nfeed", "\xFF"}) {
    // Made into a string because comparing the two pointers would not compare the text.
    if (!byteNames && std::string(name) == "\xFF") continue;
    writeFile(dir + "/" + name, "");
    setModTime(dir + "/" + name);
  }
  auto reply = list(dir);
  EXPECT_EQ(reply.status, 200);
  // Takes the name as it is expected inside the JSON text, already escaped, and uses it in the
  // path as well. The size is 0 because the files are written empty.
  auto item = [&](const std::string& name) {
    return "{\"name\":\"" + name + "\",\"path\":\"" + dir + "/" + name +
           "\",\"is_dir\":false,\"size\":0,\"mod_time\":" + std::to_string(fixtureSeconds) + "}";
  };
  EXPECT_EQ(reply.body, "{\"entries\":[" + item("a\\u003cb\\u0026c") + "," + item("line\\nfeed") +
                            (byteNames ? "," + item("\\ufffd") : "") + "],\"path\":\"" + dir + "\"}\n");
}

// With nothing to list, "entries" is null and not an empty array, and the doubled slash at the end
// of the path is echoed untouched.
TEST_F(BrowsingTest, ListOfEmptyFolderHasNullEntries) {
  fs::create_directories(agent.scratch() + "/empty");
  std::string dir = wirePath(agent.scratch() + "/empty");
  auto reply = list(dir + "//");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"entries\":null,\"path\":\"" + dir + "//\"}\n");
}

TEST_F(BrowsingTest, ListOfRelativePathGivesRelativeEntries) {
  fs::create_directories(agent.workDir() + "/rel/sub");
  writeFile(agent.workDir() + "/rel/sub/f", "12345");
  setModTime(agent.workDir() + "/rel/sub/f");
  // Stamped last: creating "f" inside changed this folder's own time, and stamping "f" does not.
  setModTime(agent.workDir() + "/rel/sub");
  auto reply = list("rel/./sub");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"entries\":[" + itemJson("f", "rel/sub/f", false, agent.workDir() + "/rel/sub/f") +
                            "],\"path\":\"rel/./sub\"}\n");
  // Cleans to "rel", so the one entry is "rel/sub", with the ".." kept only in the echoed path.
  reply = list("rel/sub/..");
  EXPECT_EQ(reply.body, "{\"entries\":[" + itemJson("sub", "rel/sub", true, agent.workDir() + "/rel/sub") +
                            "],\"path\":\"rel/sub/..\"}\n");
  // The entry's path is "rel", without a leading "./". Only the start is compared, since the time
  // of "rel" was never set to the fixture's.
  reply = list(".");
  EXPECT_EQ(reply.body.rfind("{\"entries\":[{\"name\":\"rel\",\"path\":\"rel\",\"is_dir\":true", 0), 0u) << reply.body;
}

TEST_F(BrowsingTest, ListRefusals) {
  writeFile(agent.scratch() + "/plain", "x");
  std::string file = wirePath(agent.scratch() + "/plain");
  std::string missing = wirePath(agent.scratch() + "/missing");
  // An absent, an empty and a differently named parameter all get the same message. The other
  // messages quote the path as the client sent it, hence the wire form.
  const std::pair<std::string, std::string> cases[] = {
      {"/list", "path required"},
      {"/list?path=", "path required"},
      {"/list?other=/", "path required"},
      {"/list?path=" + encode(missing), "cannot read folder: open " + missing + ": no such file or directory"},
      {"/list?path=" + encode(file), "cannot read folder: open " + file + ": not a directory"},
  };
  for (const auto& [target, message] : cases) {
    auto reply = get(target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.body, "{\"error\":\"" + message + "\"}\n") << target;
  }
}

// The SHA-256 digest of no bytes at all, expected for a file of size 0.
constexpr const char* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(BrowsingTest, ReadSendsTheWholeFileAndKeepsTheConnection) {
  std::string file = agent.scratch() + "/data.bin";
  // The length 7 is given because the second byte is zero: without it the string would end after
  // "a".
  writeFile(file, std::string("a\0b<&\n\xFF", 7));
  std::string empty = agent.scratch() + "/empty";
  writeFile(empty, "");

  Client client;
  // The Range header must have no effect: the reply is a 200 with all 7 bytes, not a 206 with the
  // two asked for.
  client.sendRaw(request("GET", "/read?path=" + encode(wirePath(file)), agent.token(), "", "Range: bytes=2-3\r\n"));
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply->header("Content-Length"), "7");
  EXPECT_EQ(reply->body, std::string("a\0b<&\n\xFF", 7));
  for (const char* absent : {"Content-Range", "ETag", "Last-Modified", "Content-Disposition"}) {
    EXPECT_FALSE(reply->hasHeader(absent)) << absent;
  }
  EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "https://kestrow.example");

  // HEAD: the same head, no body, and the connection goes on serving.
  client.sendRaw(request("HEAD", "/read?path=" + encode(wirePath(file)), agent.token()));
  // Reads the head only. The HEAD reply declares 7 bytes that are never sent, so waiting for a
  // body would fail.
  reply = client.readReply(true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Length"), "7");
  EXPECT_FALSE(client.closedWithin(200));

  // An empty file is a complete empty reply; the connection goes on serving.
  client.sendRaw(request("GET", "/read?path=" + encode(wirePath(empty)), agent.token()));
  reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Content-Length"), "0");
  EXPECT_EQ(reply->body, "");
  // A third GET on the same connection: it can be answered properly only if the replies before it
  // ended exactly where they declared.
  client.sendRaw(request("GET", "/read?path=" + encode(wirePath(file)), agent.token()));
  reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.size(), 7u);
  EXPECT_FALSE(reply->closed);
}

TEST_F(BrowsingTest, ReadOfFolderDeclaresItsSizeSendsNothingAndCloses) {
  std::string dir = agent.scratch() + "/folder";
  fs::create_directories(dir);
  Client client;
  client.sendRaw(request("GET", "/read?path=" + encode(dir), agent.token()));
  // Only the head is read, because the body its Content-Length announces does not come.
  auto head = client.readReply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(head->header("Content-Length"), std::to_string(ownSize(dir)));
  // With 200 already sent, closing the connection is what tells the client that the declared bytes
  // are not coming.
  EXPECT_TRUE(client.closedWithin(5000));
  EXPECT_EQ(client.readAvailable(0), "");
}

// A file that holds more than its metadata says (here: a kernel file that reports size 0): the
// body stops at the declared length and the connection is closed, so no stray bytes follow.
TEST_F(BrowsingTest, ReadOfFileLongerThanDeclaredCloses) {
  const std::string kernelFile = "/proc/version";
  if (!fs::is_regular_file(kernelFile)) {
    GTEST_SKIP() << "no " << kernelFile << ": without a process file system no file holds more than its size says";
  }
  Client client;
  client.sendRaw(request("GET", "/read?path=" + kernelFile, agent.token()));
  auto head = client.readReply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The same length as for the truly empty file in ReadSendsTheWholeFileAndKeepsTheConnection,
  // where the connection stays open; here there is content beyond it, and the connection must end.
  EXPECT_EQ(head->header("Content-Length"), "0");
  EXPECT_TRUE(client.closedWithin(5000));
  EXPECT_EQ(client.readAvailable(0), "");
}

TEST_F(BrowsingTest, HashDigestsTheContentAndEchoesThePath) {
  fs::create_directories(agent.workDir() + "/rel");
  writeFile(agent.workDir() + "/rel/abc", "abc");
  writeFile(agent.workDir() + "/rel/empty", "");
  const std::pair<std::string, std::string> cases[] = {
      {"rel/abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"rel/../rel/./abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {wirePath(agent.workDir() + "/rel/empty"), emptyDigest},
  };
  for (const auto& [path, digest] : cases) {
    // The second "path" would be refused if it were used, so success shows that the first one
    // counts.
    auto reply = get("/hash?path=" + encode(path) + "&path=/missing");
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, "{\"path\":\"" + path + "\",\"sha256\":\"" + digest + "\"}\n") << path;
  }
  // A folder opens but cannot be read as a file, so it gets 500 here, whereas a path refused at
  // opening gets 400 (see ContentRefusals).
  auto folder = get("/hash?path=" + encode(wirePath(agent.workDir() + "/rel")));
  EXPECT_EQ(folder.status, 500);
  EXPECT_EQ(folder.body, "{\"error\":\"hash failed\"}\n");
}

TEST_F(BrowsingTest, ContentRefusals) {
  std::string missing = agent.scratch() + "/missing";
  std::string pipe = agent.scratch() + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
  // Only the query is kept here, because /read and /hash must refuse the same paths in the same
  // words. "?paths=" checks that a name merely beginning with "path" does not count.
  const std::pair<std::string, std::string> cases[] = {
      {"", "path required"},
      {"?path=", "path required"},
      {"?paths=/etc", "path required"},
      {"?path=" + encode(missing), "cannot open: open " + missing + ": no such file or directory"},
      {"?path=" + encode(pipe), "cannot open: open " + pipe + ": not a regular file"},
      {"?path=/dev/zero", "cannot open: open /dev/zero: not a regular file"},
  };
  for (const char* route : {"/read", "/hash"}) {
    for (const auto& [query, message] : cases) {
      Client client;
      client.sendRaw(request("GET", route + query, agent.token()));
      // The limit of 3000 turns an agent stuck on the pipe, or reading /dev/zero without end, into
      // a failure instead of a test that hangs.
      auto reply = client.readReply(false, 3000);
      ASSERT_TRUE(reply) << route << query;
      EXPECT_EQ(reply->status, 400) << route << query;
      EXPECT_EQ(reply->header("Content-Type"), "application/json") << route << query;
      EXPECT_EQ(reply->body, "{\"error\":\"" + message + "\"}\n") << route << query;
    }
  }
}

// A sparse file past 4 GiB with marks around the 32-bit boundary: streamed whole with its exact
// length, and hashed to the digest `sha256sum` gives for the same file.
TEST_F(BrowsingTest, FilePastFourGibibytesIsStreamedAndHashed) {
  constexpr std::uint64_t boundary = std::uint64_t{1} << 32;
  // 4294971395 bytes; a length cut to 32 bits would come out as 4099.
  constexpr std::uint64_t size = boundary + 4099;
  // "<edge>" has two bytes below the boundary and four from it on, and "end" fills the last three
  // bytes of the file.
  const std::pair<std::uint64_t, std::string> marks[] = {
      {0, "start"}, {boundary - 2, "<edge>"}, {size - 3, "end"}};
  // Holds for exactly this size and these marks; changing either means working the digest out
  // anew.
  const std::string digest = "39ad1fcb381208c2be6938867019fec3820f36e105406945679707e31405b2e0";
  std::string file = agent.scratch() + "/sparse";
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the full length without writing it: the gaps read as zeros and take up hardly any disk
    // space where sparse files are supported. The marks lie inside that length and do not extend
    // it.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [offset, text] : marks) {
      ASSERT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(text.size()));
    }
    ::close(fd);
  }

  Client client;
  client.sendRaw(request("GET", "/read?path=" + encode(file), agent.token()));
  auto head = client.readReply(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(size));
  // Every byte is zero but the marks', which must lie where they were written.
  std::uint64_t offset = 0, nonZero = 0;
  std::string seen[3];  // the bytes read where each mark lies
  // The body is examined piece by piece and dropped, so that 4 GiB never have to be held in
  // memory.
  std::uint64_t got = client.streamBody(size, [&](std::string_view piece) {
    nonZero += piece.size() - static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\0'));
    for (std::size_t i = 0; i < 3; ++i) {
      // Cuts out the part of the piece that overlaps a mark, which may be split between pieces. If
      // a piece of 8 bytes ends at the boundary, from is boundary - 2 and to is the boundary,
      // giving "<e"; the next piece adds "dge>". Without overlap from is not below to, and the
      // subtraction must not run.
      std::uint64_t from = std::max(offset, marks[i].first);
      std::uint64_t to = std::min(offset + piece.size(), marks[i].first + marks[i].second.size());
      if (from < to) seen[i].append(piece.substr(from - offset, to - from));
    }
    // Moves on only after all marks have been checked, since the overlaps are worked out from
    // where this piece starts.
    offset += piece.size();
  }, 30000);
  EXPECT_EQ(got, size);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], marks[i].second) << marks[i].first;
  // 14 bytes. As the marks were found whole, an equal count means that nothing else in the file
  // arrived as other than zero.
  EXPECT_EQ(nonZero, std::string("start<edge>end").size());
  EXPECT_FALSE(client.closedWithin(100));

  client.sendRaw(request("GET", "/hash?path=" + encode(file), agent.token()));
  // A far longer limit than elsewhere, because the digest is known only once the whole file has
  // been read, and until then the reply cannot be completed.
  auto hash = client.readReply(false, 120000);
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->body, "{\"path\":\"" + file + "\",\"sha256\":\"" + digest + "\"}\n");
}

}  // namespace
}  // namespace kestrow::testing
