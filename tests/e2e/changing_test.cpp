// The changing routes seen from a client: /write, /mkdir, /move, /delete and /rmdir against fixtures
// in the agent's own scratch and working folders. Nothing outside those folders is ever named.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include "agent_process.h"
#include "build_config.h"
#include "support/attributes.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/immutable.h"
#include "support/process_files.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

void makeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  writeFile(path, content, mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string errorBody(const std::string& message) { return "{\"error\":\"" + message + "\"}\n"; }

std::string pathJson(const std::string& path) { return "{\"path\":\"" + path + "\"}"; }

std::string moveJson(const std::string& from, const std::string& to) {
  return "{\"from\":\"" + from + "\",\"to\":\"" + to + "\"}";
}

// Sets the creation mask for its lifetime; the agent started meanwhile inherits it.
struct MaskScope {
  explicit MaskScope(mode_t mask) : previous(::umask(mask)) {}
  ~MaskScope() { ::umask(previous); }
  mode_t previous;
};

// Makes a folder immutable, so that nothing in it can be removed even by root, and clears the flag
// again at the end of the scope. `active` is false when the file system does not support the flag.
struct ImmutableFolder {
  explicit ImmutableFolder(std::string folder) : path(std::move(folder)), active(setImmutable(path, true)) {}
  ~ImmutableFolder() {
    if (active) setImmutable(path, false);
  }
  std::string path;
  bool active;
};

class ChangingTest : public ::testing::Test {
 protected:
  explicit ChangingTest(std::map<std::string, std::string> extraEnv = {}, AgentStart start = {})
      : agent(std::nullopt, std::move(extraEnv), {}, std::move(start)) {}

  RawReply post(const std::string& route, const std::string& body) {
    return roundTrip(request("POST", route, agent.token(), body));
  }
  RawReply write(const std::string& path, const std::string& content) {
    return post("/write?path=" + encode(path), content);
  }
  std::string at(const std::string& name) const { return agent.scratch() + "/" + name; }
  // The agent's name for at(name).
  std::string wire(const std::string& name) const { return wirePath(at(name)); }

  MaskScope mask{027};
  AgentProcess agent;
};

// --- /write ---

TEST_F(ChangingTest, WriteCreatesMissingFoldersAndFileUnderTheMask) {
  auto reply = write(at("a/b/new.txt"), "hello");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":5}\n");
  EXPECT_EQ(readFile(at("a/b/new.txt")), "hello");
  EXPECT_EQ(modeOf(at("a")), 0750u);
  EXPECT_EQ(modeOf(at("a/b")), 0750u);
  EXPECT_EQ(modeOf(at("a/b/new.txt")), 0640u);
}

TEST_F(ChangingTest, WriteReplacesContentAndKeepsModeOfExistingFile) {
  makeFile(at("old.txt"), "a much longer old content", 0604);
  EXPECT_EQ(write(at("old.txt"), "new").body, "{\"ok\":true,\"size\":3}\n");
  EXPECT_EQ(readFile(at("old.txt")), "new");
  EXPECT_EQ(modeOf(at("old.txt")), 0604u);

  // An empty body empties the file.
  EXPECT_EQ(write(at("old.txt"), "").body, "{\"ok\":true,\"size\":0}\n");
  EXPECT_TRUE(exists(at("old.txt")));
  EXPECT_EQ(readFile(at("old.txt")), "");
  EXPECT_EQ(modeOf(at("old.txt")), 0604u);

  // A link at the path is followed: its target is written and the link stays a link.
  fs::create_symlink(at("old.txt"), at("link"));
  EXPECT_EQ(write(at("link"), "via link").status, 200);
  EXPECT_TRUE(isLink(at("link")));
  EXPECT_EQ(readFile(at("old.txt")), "via link");
}

TEST_F(ChangingTest, WriteStoresBodiesOfEverySizeWholeAcrossTheMemoryLimit) {
  const std::size_t mib = 1 << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, mib - 1, mib, mib + 1, 3 * mib + 17}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    std::string target = at("sized/" + std::to_string(size));
    auto reply = write(wirePath(target), content);
    EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":" + std::to_string(size) + "}\n") << size;
    EXPECT_TRUE(readFile(target) == content) << size;
  }
}

TEST_F(ChangingTest, WriteTakesChunkedBodiesAndAnswersExpectContinue) {
  std::string chunked = "POST /write?path=" + encode(wire("chunked.txt")) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + agent.token() +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  EXPECT_EQ(roundTrip(chunked).body, "{\"ok\":true,\"size\":11}\n");
  EXPECT_EQ(readFile(at("chunked.txt")), "hello world");

  Client client;
  client.sendRaw("POST /write?path=" + encode(wire("continued.txt")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                 agent.token() + "\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  auto interim = client.readReply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  client.sendRaw("body");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "{\"ok\":true,\"size\":4}\n");
  EXPECT_EQ(readFile(at("continued.txt")), "body");
}

TEST_F(ChangingTest, WriteFailuresReplyWithTheirMessages) {
  fs::create_directory(at("folder"));
  makeFile(at("file"), "in the way");
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  // The system's words for ENXIO, which the two C libraries spell differently.
  const std::string noReader = config::osName == "darwin" ? "device not configured" : "no such device or address";
  struct Case {
    std::string target;  // the whole request target
    int status;
    std::string bodyPrefix;
  };
  const Case cases[] = {
      {"/write", 400, errorBody("path required")},
      {"/write?path=", 400, errorBody("path required")},
      {"/write?other=" + encode(at("x")), 400, errorBody("path required")},
      {"/write?path=" + encode(at("folder")), 500,
       "{\"error\":\"write failed: open " + at("folder") + ": is a directory\"}"},
      {"/write?path=" + encode(at("file/below/x.txt")), 500, errorBody("cannot create folder")},
      {"/write?path=" + encode(at("ends/in/slash/")), 500, "{\"error\":\"write failed: open " + at("ends/in/slash/")},
      // A pipe nobody reads is refused at once rather than holding the request for ever.
      {"/write?path=" + encode(at("pipe")), 500,
       "{\"error\":\"write failed: open " + at("pipe") + ": " + noReader + "\"}"},
  };
  // A body held in memory and one spooled to a file take different roads to the same replies.
  for (const std::string& body : {std::string("content"), std::string(3 * (1 << 20) + 17, 'x')}) {
    for (const auto& c : cases) {
      auto reply = post(c.target, body);
      EXPECT_EQ(reply.status, c.status) << c.target << " with " << body.size() << " bytes";
      EXPECT_EQ(reply.body.substr(0, c.bodyPrefix.size()), c.bodyPrefix) << c.target << ": " << reply.body;
    }
  }
  EXPECT_EQ(readFile(at("file")), "in the way");
  EXPECT_FALSE(exists(at("file/below")));
  // The folder named by the path with a slash at its end was created before the open failed.
  EXPECT_TRUE(isFolder(at("ends/in/slash")));
  EXPECT_EQ(fs::directory_iterator(at("ends/in/slash")), fs::directory_iterator());
}

TEST_F(ChangingTest, WriteToAPipeWaitsForASlowReader) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  // Opened before the agent's open, which refuses a pipe with no reader; read a piece at a time
  // with pauses, so that the pipe is full most of the time the agent writes.
  int reader = ::open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  std::string body(2 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 1021);
  std::string received;
  std::thread slow([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char piece[65536];
    while (received.size() < body.size() && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = ::read(reader, piece, sizeof piece);
      if (n > 0) received.append(piece, static_cast<std::size_t>(n));
      // Nothing yet (no writer has opened the pipe) or a piece taken: either way, wait a little.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto reply = write(at("pipe"), body);
  slow.join();
  ::close(reader);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":2097152}\n");
  EXPECT_TRUE(received == body) << received.size() << " bytes received";
}

TEST_F(ChangingTest, WriteWithBodyThatBreaksOffTouchesNothing) {
  makeFile(at("kept.txt"), "kept", 0600);
  struct Case {
    const char* what;
    std::string path;
    std::string framing;  // headers after the token and the start of a body that never completes
  };
  const Case cases[] = {
      {"chunked body cut short", at("kept.txt"), "Transfer-Encoding: chunked\r\n\r\n4\r\nnew \r\n10\r\npart"},
      {"broken chunk size", at("kept.txt"), "Transfer-Encoding: chunked\r\n\r\nzz\r\nnew\r\n0\r\n\r\n"},
      {"length not reached", at("kept.txt"), "Content-Length: 100\r\n\r\nonly this"},
      {"new file under new folders", at("never/made.txt"), "Content-Length: 100\r\n\r\nonly this"},
  };
  for (const auto& c : cases) {
    Client client;
    client.sendRaw("POST /write?path=" + encode(c.path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                   agent.token() + "\r\n" + c.framing);
    ::shutdown(client.fd(), SHUT_WR);
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, 400) << c.what;
    EXPECT_EQ(reply->body, errorBody("could not read body")) << c.what;
  }
  EXPECT_EQ(readFile(at("kept.txt")), "kept");
  EXPECT_EQ(modeOf(at("kept.txt")), 0600u);
  EXPECT_FALSE(exists(at("never")));
}

// --- /write of bodies longer than the memory limit ---

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat statOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st;
}

// Made before the agent, which a base class after it starts (bases are built in the order listed).
struct AgentTemporaryFolder {
  ScratchFolder temporary{"spool"};
};

// The agent runs with its temporary folder ($TMPDIR) in a folder the test watches, so that a spool
// file that lands there, or stays behind, is seen.
class LongUploadTest : protected AgentTemporaryFolder, public ChangingTest {
 protected:
  LongUploadTest() : ChangingTest({{"TMPDIR", temporary.path()}}) {}

  void TearDown() override {
    // A connection that went away may still be given up on the agent's side for a moment.
    EXPECT_TRUE(eventually([&] { return unnamedFilesHeldOpen(agent.pid()).empty(); }))
        << ::testing::PrintToString(unnamedFilesHeldOpen(agent.pid())) << " still open without a name";
    EXPECT_EQ(namesIn(temporary.path()), std::vector<std::string>{});
  }

  // Longer than the memory limit, and not a multiple of any buffer.
  static std::string longBody(char seed) {
    std::string content(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(seed + i * 131 + i / 4093);
    return content;
  }
};

TEST_F(LongUploadTest, NewFilesGetTheModeAndOwnerOfAnyNewFile) {
  fs::create_directory(at("shared"));
  bool root = ::geteuid() == 0;
  if (root) {
    // A folder that hands its group down: the new file takes it, as a file created there does.
    ASSERT_EQ(::chown(at("shared").c_str(), static_cast<uid_t>(-1), 4242), 0);
    ASSERT_EQ(::chmod(at("shared").c_str(), 02770), 0);
  }
  const std::string body = longBody('a');
  for (const std::string name : {"new.bin", "x/y/new.bin", "shared/new.bin"}) {
    auto reply = write(at(name), body);
    EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":" + std::to_string(body.size()) + "}\n") << name;
    EXPECT_TRUE(readFile(at(name)) == body) << name;
    auto st = statOf(at(name));
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    EXPECT_EQ(st.st_gid, root && name.starts_with("shared") ? 4242u : ::getegid()) << name;
  }
  EXPECT_EQ(modeOf(at("x")), 0750u);
  EXPECT_EQ(modeOf(at("x/y")), 0750u);
  EXPECT_EQ(namesIn(at("x/y")), std::vector<std::string>{"new.bin"});
}

TEST_F(LongUploadTest, ExistingFileKeepsItsIdentityModeOwnerAndLinks) {
  makeFile(at("old.bin"), std::string(5 << 20, 'o'), 0604);
  ASSERT_EQ(::link(at("old.bin").c_str(), at("twin.bin").c_str()), 0);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(at("old.bin").c_str(), 4242, 4343), 0);
  }
  auto before = statOf(at("old.bin"));

  const std::string body = longBody('n');
  EXPECT_EQ(write(at("old.bin"), body).status, 200);
  auto after = statOf(at("old.bin"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_TRUE(readFile(at("twin.bin")) == body);

  // Links at the path are followed, also one whose target does not exist yet.
  fs::create_symlink(at("twin.bin"), at("link"));
  fs::create_symlink(at("made-by-link.bin"), at("dangling"));
  const std::string other = longBody('l');
  EXPECT_EQ(write(at("link"), other).status, 200);
  EXPECT_EQ(write(at("dangling"), other).status, 200);
  EXPECT_TRUE(isLink(at("link")));
  EXPECT_TRUE(isLink(at("dangling")));
  EXPECT_TRUE(readFile(at("old.bin")) == other);
  EXPECT_TRUE(readFile(at("made-by-link.bin")) == other);
  EXPECT_EQ(modeOf(at("made-by-link.bin")), 0640u);
  EXPECT_EQ(namesIn(agent.scratch()),
            (std::vector<std::string>{"dangling", "link", "made-by-link.bin", "old.bin", "twin.bin"}));
}

TEST_F(LongUploadTest, BodiesSpoolOnTheTargetsVolumeEvenWhenItsFolderIsMissing) {
  // With the temporary folder gone, only a spool on the target's volume can succeed: beside the
  // target, or in the nearest folder above it that exists, before the missing ones are made.
  fs::remove(temporary.path());
  const std::string body = longBody('s');
  for (const std::string name : {"beside.bin", "missing/far/away.bin"}) {
    auto reply = write(at(name), body);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    EXPECT_TRUE(readFile(at(name)) == body) << name;
  }
  EXPECT_EQ(namesIn(agent.scratch()), (std::vector<std::string>{"beside.bin", "missing"}));
  EXPECT_EQ(namesIn(at("missing/far")), std::vector<std::string>{"away.bin"});
  EXPECT_EQ(modeOf(at("missing/far")), 0750u);
  fs::create_directory(temporary.path());
}

// A file of the agent's own with one name is replaced by a new file: it keeps what a write
// promises (permission bits, owner) and what it can of the rest (group, extended attributes).
TEST_F(LongUploadTest, AnOwnFileWithOneNameIsReplacedKeepingItsModeGroupAndAttributes) {
  const bool root = ::geteuid() == 0;
  for (const std::string& body : {std::string("short body"), longBody('r')}) {
    makeFile(at("own.bin"), std::string(5 << 20, 'o'), 0604);
    if (root) {
      ASSERT_EQ(::chown(at("own.bin").c_str(), static_cast<uid_t>(-1), 4343), 0);
    }
    const bool attributes = setAttribute(at("own.bin"), "user.kept", "yes");
    const auto before = statOf(at("own.bin"));

    auto reply = write(at("own.bin"), body);
    EXPECT_EQ(reply.body, "{\"ok\":true,\"size\":" + std::to_string(body.size()) + "}\n");
    EXPECT_TRUE(readFile(at("own.bin")) == body) << body.size();
    const auto after = statOf(at("own.bin"));
    EXPECT_NE(after.st_ino, before.st_ino) << body.size();
    EXPECT_EQ(after.st_mode, before.st_mode) << body.size();
    EXPECT_EQ(after.st_uid, before.st_uid) << body.size();
    EXPECT_EQ(after.st_gid, before.st_gid) << body.size();
    EXPECT_EQ(after.st_nlink, 1u);
    if (attributes) {
      EXPECT_EQ(attribute(at("own.bin"), "user.kept"), "yes") << body.size();
    }
    EXPECT_EQ(namesIn(agent.scratch()), std::vector<std::string>{"own.bin"});
  }
}

TEST_F(LongUploadTest, BrokenBodyLeavesTargetUntouchedAndNoSpoolBehind) {
  makeFile(at("kept.bin"), "kept", 0600);
  const auto kept = statOf(at("kept.bin"));
  const std::string body = longBody('b');
  for (const std::string name : {"kept.bin", "new.bin", "never/made.bin"}) {
    for (bool readsReply : {true, false}) {
      Client client;
      // Declares more than it sends, then goes away after the memory limit has been passed.
      client.sendRaw("POST /write?path=" + encode(at(name)) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     agent.token() + "\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n" + body);
      if (readsReply) {
        ::shutdown(client.fd(), SHUT_WR);
        auto reply = client.readReply();
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->body, errorBody("could not read body")) << name;
      }
    }
  }
  auto after = statOf(at("kept.bin"));
  EXPECT_EQ(after.st_ino, kept.st_ino);
  EXPECT_EQ(after.st_mtime, kept.st_mtime);
  EXPECT_EQ(readFile(at("kept.bin")), "kept");
  // A client that left without its reply may still be in the agent's hands for a moment; where the
  // spool has a temporary name in the folder, that name goes when the agent lets go of the body.
  eventually([&] { return namesIn(agent.scratch()) == std::vector<std::string>{"kept.bin"}; });
  EXPECT_EQ(namesIn(agent.scratch()), std::vector<std::string>{"kept.bin"});
}

// --- bodies of the JSON routes ---

TEST_F(ChangingTest, BodiesThatDoNotDecodeOrLackMembersGetTheRequiredMessage) {
  const std::string target = at("untouched/x");
  const char* pathRoutes[] = {"/mkdir", "/delete", "/rmdir"};
  const std::string pathBodies[] = {"", "  ", "not json", "null", "[\"" + target + "\"]", "{\"path\":5}",
                                    "{\"path\":\"\"}", "{\"from\":\"" + target + "\"}", "{\"path\":\"" + target};
  for (const char* route : pathRoutes) {
    for (const auto& body : pathBodies) {
      auto reply = post(route, body);
      EXPECT_EQ(reply.status, 400) << route << " " << body;
      EXPECT_EQ(reply.body, errorBody("path required")) << route << " " << body;
    }
  }
  const std::string moveBodies[] = {"",
                                    "nonsense",
                                    "{\"path\":\"" + target + "\"}",
                                    "{\"from\":\"" + at("a") + "\"}",
                                    "{\"to\":\"" + target + "\"}",
                                    "{\"from\":\"\",\"to\":\"" + target + "\"}",
                                    "{\"from\":\"" + at("a") + "\",\"to\":true}"};
  for (const auto& body : moveBodies) {
    auto reply = post("/move", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, errorBody("from and to required")) << body;
  }
  EXPECT_FALSE(exists(at("untouched")));
}

// --- /mkdir ---

TEST_F(ChangingTest, MkdirCreatesFoldersAndKeepsExistingOnes) {
  fs::create_directory(at("existing"));
  ::chmod(at("existing").c_str(), 0700);
  fs::create_directory(at("real"));
  fs::create_symlink(at("real"), at("link"));

  EXPECT_EQ(post("/mkdir", pathJson(at("n1/n2/n3"))).body, "{\"ok\":true}\n");
  EXPECT_EQ(modeOf(at("n1")), 0750u);
  EXPECT_EQ(modeOf(at("n1/n2/n3")), 0750u);
  EXPECT_EQ(post("/mkdir", pathJson(at("existing"))).body, "{\"ok\":true}\n");
  EXPECT_EQ(modeOf(at("existing")), 0700u);
  // A link to a folder on the way is used as it is.
  EXPECT_EQ(post("/mkdir", pathJson(at("link/inside"))).body, "{\"ok\":true}\n");
  EXPECT_TRUE(isFolder(at("real/inside")));
}

TEST_F(ChangingTest, MkdirOverOrUnderAFileFailsNamingTheFile) {
  makeFile(at("file"), "x");
  for (const std::string& path : {wire("file"), wire("file/below/deeper")}) {
    auto reply = post("/mkdir", pathJson(path));
    EXPECT_EQ(reply.status, 500) << path;
    EXPECT_EQ(reply.body, errorBody("mkdir failed: mkdir " + wire("file") + ": not a directory")) << path;
  }
  EXPECT_EQ(readFile(at("file")), "x");
}

// --- /move ---

TEST_F(ChangingTest, MoveRenamesCreatingTargetFolders) {
  makeFile(at("one.txt"), "one");
  fs::create_directories(at("tree/inner"));
  makeFile(at("tree/inner/f"), "f");
  makeFile(at("target.txt"), "target");
  fs::create_symlink(at("target.txt"), at("link"));

  EXPECT_EQ(post("/move", moveJson(at("one.txt"), at("new/folders/one.txt"))).body, "{\"ok\":true}\n");
  EXPECT_FALSE(exists(at("one.txt")));
  EXPECT_EQ(readFile(at("new/folders/one.txt")), "one");
  EXPECT_EQ(modeOf(at("new")), 0750u);

  EXPECT_EQ(post("/move", moveJson(at("tree"), at("moved"))).body, "{\"ok\":true}\n");
  EXPECT_EQ(readFile(at("moved/inner/f")), "f");

  // A link is moved as a link.
  EXPECT_EQ(post("/move", moveJson(at("link"), at("link2"))).body, "{\"ok\":true}\n");
  EXPECT_TRUE(isLink(at("link2")));
  EXPECT_EQ(readFile(at("target.txt")), "target");
}

TEST_F(ChangingTest, MoveOntoFileReplacesItAndOntoItselfChangesNothing) {
  makeFile(at("from.txt"), "from");
  makeFile(at("to.txt"), "to");
  EXPECT_EQ(post("/move", moveJson(wire("from.txt"), wire("to.txt"))).body, "{\"ok\":true}\n");
  EXPECT_FALSE(exists(at("from.txt")));
  EXPECT_EQ(readFile(at("to.txt")), "from");

  EXPECT_EQ(post("/move", moveJson(wire("to.txt"), wire("to.txt"))).body, "{\"ok\":true}\n");
  EXPECT_EQ(readFile(at("to.txt")), "from");

  // Two texts naming one folder are one item: the rename goes ahead and changes nothing.
  fs::create_directory(at("same"));
  EXPECT_EQ(post("/move", moveJson(wire("same"), wirePath(agent.scratch()) + "/./same")).body, "{\"ok\":true}\n");
  EXPECT_TRUE(isFolder(at("same")));
}

// Only a real folder at the target is refused, however empty: a link to a folder is an entry like a
// file, and is replaced while the folder it names stays as it was.
TEST_F(ChangingTest, MoveOntoALinkToAFolderReplacesTheLinkAndOntoAnEmptyFolderIsRefused) {
  fs::create_directories(at("real/inside"));
  makeFile(at("real/inside/f"), "f");
  fs::create_directory_symlink(at("real"), at("link"));
  makeFile(at("file.txt"), "file");
  EXPECT_EQ(post("/move", moveJson(at("file.txt"), at("link"))).body, "{\"ok\":true}\n");
  EXPECT_FALSE(isLink(at("link")));
  EXPECT_EQ(readFile(at("link")), "file");
  EXPECT_EQ(readFile(at("real/inside/f")), "f");

  // A folder onto a link to a folder: the system's own refusal, the link kept.
  fs::create_directory_symlink(at("real"), at("link2"));
  fs::create_directory(at("movable"));
  auto ontoLink = post("/move", moveJson(at("movable"), at("link2")));
  EXPECT_EQ(ontoLink.status, 500);
  EXPECT_EQ(ontoLink.body, errorBody("move failed: rename " + at("movable") + " " + at("link2") + ": not a directory"));
  EXPECT_TRUE(isLink(at("link2")));

  // Onto an empty folder, which the system alone would let a folder replace, and a file not.
  fs::create_directory(at("empty"));
  for (const std::string from : {"movable", "real/inside/f"}) {
    auto reply = post("/move", moveJson(at(from), at("empty")));
    EXPECT_EQ(reply.status, 500) << from;
    EXPECT_EQ(reply.body, errorBody("move failed: rename " + at(from) + " " + at("empty") + ": file exists")) << from;
  }
  EXPECT_TRUE(isFolder(at("movable")));
  EXPECT_TRUE(fs::is_empty(at("empty")));
}

TEST_F(ChangingTest, MoveRefusalsAndFailures) {
  makeFile(at("file.txt"), "file");
  fs::create_directories(at("folder/content"));
  fs::create_directory(at("other"));
  makeFile(at("blocker"), "b");
  struct Case {
    std::string from, to;
    std::string body;
  };
  const Case cases[] = {
      {wire("file.txt"), wire("folder"),
       errorBody("move failed: rename " + wire("file.txt") + " " + wire("folder") + ": file exists")},
      {wire("other"), wire("folder"), errorBody("move failed: rename " + wire("other") + " " + wire("folder") + ": file exists")},
      {wire("folder"), wire("folder"),
       errorBody("move failed: rename " + wire("folder") + " " + wire("folder") + ": file exists")},
      {wire("missing"), wire("folder"),
       errorBody("move failed: rename " + wire("missing") + " " + wire("folder") + ": no such file or directory")},
      {wire("missing"), wire("m1/m2/x"),
       errorBody("move failed: rename " + wire("missing") + " " + wire("m1/m2/x") + ": no such file or directory")},
      {wire("folder"), wire("folder/content/inside"),
       errorBody("move failed: rename " + wire("folder") + " " + wire("folder/content/inside") + ": invalid argument")},
      {wire("file.txt"), wire("blocker/x"), errorBody("cannot create target dir")},
  };
  for (const auto& c : cases) {
    auto reply = post("/move", moveJson(c.from, c.to));
    EXPECT_EQ(reply.status, 500) << c.from << " -> " << c.to;
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_EQ(readFile(at("file.txt")), "file");
  EXPECT_TRUE(isFolder(at("folder/content")));
  EXPECT_TRUE(isFolder(at("other")));
  EXPECT_EQ(readFile(at("blocker")), "b");
  // The target's folders were created although there was nothing to move.
  EXPECT_TRUE(isFolder(at("m1/m2")));
}

// --- /delete ---

TEST_F(ChangingTest, DeleteRemovesFilesAndLinksButNoFolders) {
  makeFile(at("file"), "f");
  makeFile(at("target"), "t");
  fs::create_directories(at("full/sub"));
  fs::create_directory(at("empty"));
  fs::create_symlink(at("target"), at("to-file"));
  fs::create_symlink(at("full"), at("to-folder"));
  fs::create_symlink(at("nothing"), at("dangling"));
  struct Case {
    std::string path;
    int status;
    std::string body;
    bool gone;
  };
  const Case cases[] = {
      {at("file"), 200, "{\"ok\":true}\n", true},
      {at("to-file"), 200, "{\"ok\":true}\n", true},
      {at("full"), 400, errorBody("refusing to delete a directory"), false},
      {at("empty"), 400, errorBody("refusing to delete a directory"), false},
      {at("to-folder"), 400, errorBody("refusing to delete a directory"), false},
      {at("dangling"), 400, errorBody("not found"), false},
      {at("missing"), 400, errorBody("not found"), false},
  };
  for (const auto& c : cases) {
    auto reply = post("/delete", pathJson(c.path));
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
    if (c.path != at("missing")) {
      EXPECT_EQ(exists(c.path), !c.gone) << c.path;
    }
  }
  EXPECT_EQ(readFile(at("target")), "t");
  EXPECT_TRUE(isFolder(at("full/sub")));
}

TEST_F(ChangingTest, DeleteThatTheSystemRefusesFailsWithTheReason) {
  fs::create_directory(at("locked"));
  makeFile(at("locked/file"), "f");
  ImmutableFolder lock(at("locked"));
  if (!lock.active) GTEST_SKIP() << "the file system cannot make a folder immutable";
  auto reply = post("/delete", pathJson(at("locked/file")));
  EXPECT_EQ(reply.status, 500);
  // Both attempts fail. On Linux the second (as an empty folder) fails for a reason other than
  // ENOTDIR, so its failure is the one reported; macOS finds the file no folder first, so the
  // first attempt's failure is.
  const std::string call = config::osName == "darwin" ? "unlink " : "rmdir ";
  EXPECT_EQ(reply.body, errorBody("delete failed: " + call + at("locked/file") + ": operation not permitted"));
  EXPECT_TRUE(exists(at("locked/file")));
}

// --- /rmdir ---

TEST_F(ChangingTest, RmdirRemovesTreesButNeverFollowsLinks) {
  fs::create_directories(at("tree/a/b/c"));
  makeFile(at("tree/top.txt"), "t");
  makeFile(at("tree/a/b/c/deep.txt"), "d");
  fs::create_directory(at("tree/a/empty"));
  fs::create_directories(at("outside/keep"));
  makeFile(at("outside/keep/file"), "k");
  fs::create_symlink(at("outside"), at("tree/a/to-outside"));
  fs::create_symlink(at("outside/keep/file"), at("tree/to-file"));
  fs::create_symlink(at("outside"), at("folder-link"));

  EXPECT_EQ(post("/rmdir", pathJson(at("tree"))).body, "{\"ok\":true}\n");
  EXPECT_FALSE(exists(at("tree")));
  EXPECT_EQ(readFile(at("outside/keep/file")), "k");

  // A link to a folder: only the link goes.
  EXPECT_EQ(post("/rmdir", pathJson(at("folder-link"))).body, "{\"ok\":true}\n");
  EXPECT_FALSE(exists(at("folder-link")));
  EXPECT_EQ(readFile(at("outside/keep/file")), "k");
}

TEST_F(ChangingTest, RmdirUsesTheCleanedPath) {
  // "link/../victim" cleans to "victim"; the system would have resolved it to "elsewhere/victim".
  fs::create_directories(at("elsewhere/deep"));
  fs::create_directory(at("elsewhere/victim"));
  fs::create_directory(at("victim"));
  fs::create_symlink(at("elsewhere/deep"), at("link"));
  EXPECT_EQ(post("/rmdir", pathJson(at("link/../victim"))).body, "{\"ok\":true}\n");
  EXPECT_FALSE(exists(at("victim")));
  EXPECT_TRUE(isFolder(at("elsewhere/victim")));

  // Slashes and "." elements are cleaned away too.
  fs::create_directories(at("x/y"));
  EXPECT_EQ(post("/rmdir", pathJson(agent.scratch() + "//./x/")).body, "{\"ok\":true}\n");
  EXPECT_FALSE(exists(at("x")));
}

TEST_F(ChangingTest, RmdirRefusals) {
  // Relative paths resolve in the agent's working folder, which belongs to this test.
  const std::string work = agent.workDir();
  fs::create_directory(work + "/abc");
  fs::create_directory(work + "/abcd");
  makeFile(at("file"), "f");
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"abc", 400, errorBody("refusing to delete a drive root")},
      {"./abc/", 400, errorBody("refusing to delete a drive root")},
      {"abcd/../abc", 400, errorBody("refusing to delete a drive root")},
      {wire("file"), 400, errorBody("not a folder")},
      {wire("missing"), 400, errorBody("not a folder")},
      {"abcd", 200, "{\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    auto reply = post("/rmdir", pathJson(c.path));
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
  }
  EXPECT_TRUE(isFolder(work + "/abc"));
  EXPECT_FALSE(exists(work + "/abcd"));
  EXPECT_EQ(readFile(at("file")), "f");
}

// The agent works four folders deep in the test's own: every path below climbs at most to the top
// of those, so that a removal the refusal missed stays inside the test's folders.
class RmdirClimbTest : public ChangingTest {
 protected:
  RmdirClimbTest() : ChangingTest({}, AgentStart{.workBelow = "1/2/3/4"}) {}
};

TEST_F(RmdirClimbTest, APathOfParentElementsAloneIsRefusedAndNothingIsTouched) {
  // A file at each level from the agent's working folder up to the top of the test's folders.
  std::vector<std::string> kept;
  for (fs::path level = agent.workDir(); kept.size() < 5; level = level.parent_path()) {
    kept.push_back((level / "kept").string());
    makeFile(kept.back(), "k");
  }
  for (const char* path : {"../..", "../../", "../../../..", "..//./../", "a/../../..", "../a/../..", "./../../.."}) {
    auto reply = post("/rmdir", pathJson(path));
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.body, errorBody("refusing to delete a drive root")) << path;
  }
  for (const auto& file : kept) EXPECT_EQ(readFile(file), "k") << file;
  EXPECT_TRUE(isFolder(agent.workDir()));
}

TEST_F(ChangingTest, RmdirRemovesAllItCanAndNamesTheFirstFailure) {
  fs::create_directories(at("tree/sub/locked"));
  fs::create_directories(at("tree/z"));
  makeFile(at("tree/a.txt"), "a");
  makeFile(at("tree/sub/b.txt"), "b");
  makeFile(at("tree/sub/locked/c.txt"), "c");
  makeFile(at("tree/z/d.txt"), "d");
  ImmutableFolder lock(at("tree/sub/locked"));
  if (!lock.active) GTEST_SKIP() << "the file system cannot make a folder immutable";

  auto reply = post("/rmdir", pathJson(at("tree")));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body,
            errorBody("delete failed: unlink " + at("tree/sub/locked/c.txt") + ": operation not permitted"));
  EXPECT_TRUE(exists(at("tree/sub/locked/c.txt")));
  EXPECT_FALSE(exists(at("tree/a.txt")));
  EXPECT_FALSE(exists(at("tree/sub/b.txt")));
  EXPECT_FALSE(exists(at("tree/z")));
}

}  // namespace
}  // namespace kestrow::testing
