// Browsing seen from a client: the starting locations and folder listings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "agent_process.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// Modification times the fixtures get: half a second past a whole second, so rounding shows.
constexpr std::int64_t fixtureSeconds = 1600000000;

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

void setModTime(const std::string& path) {
  timespec times[2] = {{fixtureSeconds, 500000000}, {fixtureSeconds, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::int64_t ownSize(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_size;
}

// The JSON form of a listed item whose name and path need no escaping; size from its own metadata.
std::string itemJson(const std::string& name, const std::string& path, bool isDir, const std::string& onDisk) {
  return "{\"name\":\"" + name + "\",\"path\":\"" + path + "\",\"is_dir\":" + (isDir ? "true" : "false") +
         ",\"size\":" + std::to_string(ownSize(onDisk)) + ",\"mod_time\":" + std::to_string(fixtureSeconds) + "}";
}

std::string locationJson(const std::string& name, const std::string& path) {
  return "{\"name\":\"" + name + "\",\"path\":\"" + path + "\",\"is_dir\":true,\"size\":0,\"mod_time\":0}";
}

class BrowsingTest : public ::testing::Test {
 protected:
  RawReply get(const std::string& target) { return roundTrip(request("GET", target, agent.token())); }
  RawReply list(const std::string& path) { return get("/list?path=" + encode(path)); }

  AgentProcess agent;
};

TEST_F(BrowsingTest, RoutesAreGuarded) {
  for (const char* target : {"/drives", "/list?path=/"}) {
    auto reply = roundTrip(request("GET", target, ""));
    EXPECT_EQ(reply.status, 401) << target;
  }
}

TEST_F(BrowsingTest, DrivesStartWithRootAndEndWithHome) {
  auto reply = get("/drives");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  std::string root = "{\"drives\":[" + locationJson("/", "/");
  std::string home = locationJson("Home", agent.home()) + "]}\n";
  EXPECT_EQ(reply.body.substr(0, root.size()), root);
  ASSERT_GE(reply.body.size(), home.size());
  EXPECT_EQ(reply.body.substr(reply.body.size() - home.size()), home);
}

TEST(BrowsingDrivesTest, NoHomeLocationWithoutHome) {
  {
    AgentProcess unset("");
    auto reply = roundTrip(request("GET", "/drives", unset.token()));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind("{\"drives\":[" + locationJson("/", "/"), 0), 0u) << reply.body;
    EXPECT_EQ(reply.body.find("\"Home\""), std::string::npos) << reply.body;
  }
  {
    AgentProcess empty(std::nullopt, {{"HOME", ""}});
    std::ifstream tokenFile(empty.workDir() + "/qtb-kestrow-agent/token");
    std::string token((std::istreambuf_iterator<char>(tokenFile)), {});
    auto reply = roundTrip(request("GET", "/drives", token));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind("{\"drives\":[" + locationJson("/", "/"), 0), 0u) << reply.body;
    EXPECT_EQ(reply.body.find("\"Home\""), std::string::npos) << reply.body;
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
  writeFile(dir + "/\xC3\xA4" "a", "xy");
  for (const char* name : {"beta", "Alpha", "zed", "b.txt", "A.txt", "c", "link", "\xC3\x84" "B", "\xC3\xA4" "a", ""}) {
    setModTime(dir + "/" + name);
  }

  auto reply = list(dir + "/zed/../");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  auto item = [&](const std::string& name, bool isDir) {
    return itemJson(name, dir + "/" + name, isDir, dir + "/" + name);
  };
  EXPECT_EQ(reply.body, "{\"entries\":[" + item("Alpha", true) + "," + item("beta", true) + "," + item("zed", true) +
                            "," + item("A.txt", false) + "," + item("b.txt", false) + "," + item("c", false) + "," +
                            item("link", false) + "," + item("\xC3\xA4" "a", false) + "," +
                            item("\xC3\x84" "B", false) + "],\"path\":\"" + dir + "/zed/../\"}\n");
}

TEST_F(BrowsingTest, ListEscapesAwkwardNames) {
  std::string dir = agent.scratch() + "/names";
  fs::create_directories(dir);
  for (const char* name : {"a<b&c", "line\nfeed", "\xFF"}) {
    writeFile(dir + "/" + name, "");
    setModTime(dir + "/" + name);
  }
  auto reply = list(dir);
  EXPECT_EQ(reply.status, 200);
  auto item = [&](const std::string& name) {
    return "{\"name\":\"" + name + "\",\"path\":\"" + dir + "/" + name +
           "\",\"is_dir\":false,\"size\":0,\"mod_time\":" + std::to_string(fixtureSeconds) + "}";
  };
  EXPECT_EQ(reply.body, "{\"entries\":[" + item("a\\u003cb\\u0026c") + "," + item("line\\nfeed") + "," +
                            item("\\ufffd") + "],\"path\":\"" + dir + "\"}\n");
}

TEST_F(BrowsingTest, ListOfEmptyFolderHasNullEntries) {
  std::string dir = agent.scratch() + "/empty";
  fs::create_directories(dir);
  auto reply = list(dir + "//");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"entries\":null,\"path\":\"" + dir + "//\"}\n");
}

TEST_F(BrowsingTest, ListOfRelativePathGivesRelativeEntries) {
  fs::create_directories(agent.workDir() + "/rel/sub");
  writeFile(agent.workDir() + "/rel/sub/f", "12345");
  setModTime(agent.workDir() + "/rel/sub/f");
  setModTime(agent.workDir() + "/rel/sub");
  auto reply = list("rel/./sub");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"entries\":[" + itemJson("f", "rel/sub/f", false, agent.workDir() + "/rel/sub/f") +
                            "],\"path\":\"rel/./sub\"}\n");
  reply = list("rel/sub/..");
  EXPECT_EQ(reply.body, "{\"entries\":[" + itemJson("sub", "rel/sub", true, agent.workDir() + "/rel/sub") +
                            "],\"path\":\"rel/sub/..\"}\n");
  reply = list(".");
  EXPECT_EQ(reply.body.rfind("{\"entries\":[{\"name\":\"rel\",\"path\":\"rel\",\"is_dir\":true", 0), 0u) << reply.body;
}

TEST_F(BrowsingTest, ListRefusals) {
  std::string file = agent.scratch() + "/plain";
  writeFile(file, "x");
  std::string missing = agent.scratch() + "/missing";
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

}  // namespace
}  // namespace kestrow::testing
