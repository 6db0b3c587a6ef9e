// The tree walks seen from a client: /scan, /search and /dirsize over small fixture trees, replies
// compared byte for byte where their exact form matters.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "agent_process.h"
#include "support/expected_texts.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

class WalksTest : public ::testing::Test {
 protected:
  RawReply get(const std::string& target) { return roundTrip(request("GET", target, agent.token())); }

  // The "path" values of a reply's entries, in order.
  static std::vector<std::string> paths(const std::string& body) {
    std::vector<std::string> found;
    const std::string member = "\"path\":\"";
    for (std::size_t at = body.find(member); at != std::string::npos; at = body.find(member, at)) {
      at += member.size();
      found.push_back(body.substr(at, body.find('"', at) - at));
    }
    return found;
  }
  static std::vector<std::string> paths(const RawReply& reply) { return paths(reply.body); }

  // Creates the file (and its folders) under the scratch folder; returns its full path.
  std::string file(const std::string& relative, const std::string& content = "") {
    std::string path = agent.scratch() + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string folder(const std::string& relative) {
    std::string path = agent.scratch() + "/" + relative;
    fs::create_directories(path);
    return path;
  }

  std::string scan(const std::string& root, const std::string& extra = "") {
    return get("/scan?path=" + encode(root) + extra).body;
  }

  AgentProcess agent;
};

TEST_F(WalksTest, MissingParametersAre400) {
  struct Case {
    std::string target, body;
  };
  const Case cases[] = {
      {"/scan", "{\"error\":\"path required\"}\n"},
      {"/scan?path=&limit=5", "{\"error\":\"path required\"}\n"},
      {"/dirsize?skipsys=0", "{\"error\":\"path required\"}\n"},
      {"/search?q=a", "{\"error\":\"path and q required\"}\n"},
      {"/search?path=/tmp", "{\"error\":\"path and q required\"}\n"},
      {"/search?path=/tmp&q=%20%09%C2%A0", "{\"error\":\"path and q required\"}\n"},
  };
  for (const auto& c : cases) {
    auto reply = get(c.target);
    EXPECT_EQ(reply.status, 400) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  EXPECT_EQ(roundTrip(request("GET", "/scan?path=/", "")).status, 401);
}

TEST_F(WalksTest, MissingRootGivesEmptyResults) {
  std::string root = wirePath(agent.scratch()) + "/nothing";
  EXPECT_EQ(get("/scan?path=" + encode(root)).body,
            "{\"count\":0,\"files\":null,\"root\":\"" + root + "\",\"truncated\":false}\n");
  EXPECT_EQ(get("/search?q=x&path=" + encode(root)).body,
            "{\"files\":null,\"matches\":0,\"root\":\"" + root + "\",\"scanned\":0,\"truncated\":false}\n");
  auto size = get("/dirsize?path=" + encode(root));
  EXPECT_EQ(size.status, 200);
  EXPECT_EQ(size.header("Content-Type"), "application/json");
  EXPECT_EQ(size.body, "{\"dirs\":0,\"files\":0,\"modified\":0,\"root\":\"" + root + "\",\"size\":0,\"truncated\":false}\n");
  // An empty folder: folders alone list nothing.
  std::string empty = wirePath(folder("empty"));
  EXPECT_EQ(scan(empty), "{\"count\":0,\"files\":null,\"root\":\"" + empty + "\",\"truncated\":false}\n");
  EXPECT_EQ(get("/dirsize?path=" + encode(empty)).body,
            "{\"dirs\":1,\"files\":0,\"modified\":0,\"root\":\"" + empty + "\",\"size\":0,\"truncated\":false}\n");
}

TEST_F(WalksTest, FileAndLinkRootsAreSingleItems) {
  std::string report = file("docs/Report.PDF", "12345");
  ::utimensat(AT_FDCWD, report.c_str(), std::array<timespec, 2>{{{1000, 0}, {1000, 0}}}.data(), 0);
  // The root of a file is used exactly as given, and its name is the last element.
  std::string root = agent.scratch() + "//docs/./Report.PDF";
  EXPECT_EQ(scan(root), "{\"count\":1,\"files\":[{\"name\":\"Report.PDF\",\"path\":\"" + root +
                            "\",\"is_dir\":false,\"size\":5,\"mod_time\":1000}],\"root\":\"" + root +
                            "\",\"truncated\":false}\n");
  EXPECT_EQ(get("/dirsize?path=" + encode(root)).body,
            "{\"dirs\":0,\"files\":1,\"modified\":1000,\"root\":\"" + root + "\",\"size\":5,\"truncated\":false}\n");
  auto hit = get("/search?q=pdf&path=" + encode(root)).body;
  EXPECT_NE(hit.find("\"matches\":1,"), std::string::npos) << hit;
  auto miss = get("/search?q=zzz&path=" + encode(root)).body;
  EXPECT_NE(miss.find("\"files\":null,\"matches\":0,"), std::string::npos) << miss;
  EXPECT_NE(miss.find("\"scanned\":1,"), std::string::npos) << miss;

  // A link to a folder is one non-folder item with the link's own size...
  std::string target = folder("target");
  file("target/inside.txt");
  std::string link = agent.scratch() + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string linkScan = scan(link);
  EXPECT_EQ(paths(linkScan), std::vector<std::string>{link});
  EXPECT_NE(linkScan.find("\"name\":\"link\",\"path\":\"" + link + "\",\"is_dir\":false,\"size\":" +
                          std::to_string(target.size()) + ","),
            std::string::npos)
      << linkScan;
  EXPECT_NE(get("/dirsize?path=" + encode(link)).body.find("{\"dirs\":0,\"files\":1,"), std::string::npos);
  // ...unless a trailing slash makes the system resolve it: the root keeps the slash, children not.
  auto throughLink = get("/scan?path=" + encode(link + "/"));
  EXPECT_EQ(paths(throughLink), std::vector<std::string>{link + "/inside.txt"});
  EXPECT_NE(throughLink.body.find("\"root\":\"" + link + "/\""), std::string::npos);
}

TEST_F(WalksTest, OrderIsDepthFirstByBytesAndPathsAreCleanJoins) {
  file("tree/b");
  file("tree/B");
  file("tree/a/z");
  file("tree/a/Y");
  file("tree/.hidden");
  std::string root = wirePath(agent.scratch()) + "/tree";
  const std::vector<std::string> names = {".hidden", "B", "a/Y", "a/z", "b"};
  std::vector<std::string> expected;
  for (const auto& name : names) expected.push_back(root + "/" + name);
  EXPECT_EQ(paths(get("/scan?path=" + encode(root))), expected);

  // An unclean root keeps its exact form; every other path is cleaned.
  std::string unclean = wirePath(agent.scratch()) + "//tree/../tree/./";
  auto reply = get("/scan?path=" + encode(unclean));
  EXPECT_EQ(paths(reply), expected);
  EXPECT_NE(reply.body.find("\"root\":\"" + unclean + "\""), std::string::npos);

  // A relative root is read against the agent's working folder, and paths stay relative.
  std::ofstream(agent.workDir() + "/w1") << "x";
  fs::create_directories(agent.workDir() + "/sub");
  std::ofstream(agent.workDir() + "/sub/w2") << "x";
  EXPECT_EQ(paths(get("/scan?path=.")), (std::vector<std::string>{"sub/w2", "w1"}));
  EXPECT_EQ(paths(get("/scan?path=sub/")), (std::vector<std::string>{"sub/w2"}));
}

TEST_F(WalksTest, SkipSetIgnoresLetterCaseOnlyAndTestsFoldersOnly) {
  const char* skipped[] = {"Caches", "NODE_MODULES", "Program Files (x86)", ".Trash", "W\xC4\xB0NDOWS", ".git"};
  const char* kept[] = {"Program Files(x86)", "cachesX", "windows\xCC\x87"};
  for (const char* name : skipped) file(std::string("tree/") + name + "/f");
  for (const char* name : kept) file(std::string("tree/") + name + "/f");
  file("tree/node_modules");  // a file named like a member is a file like any other
  std::string root = wirePath(agent.scratch()) + "/tree";

  auto listed = [&](const std::string& extra) { return paths(get("/scan?path=" + encode(root) + extra)); };
  const std::vector<std::string> keptPaths = {root + "/Program Files(x86)/f", root + "/cachesX/f",
                                              root + "/node_modules", root + "/windows\xCC\x87/f"};
  struct Case {
    std::string query;
    bool skipping;
  };
  const Case cases[] = {{"", true},         {"&skipsys=", true},   {"&skipsys=1", true},
                        {"&skipsys=false", true}, {"&skipsys=00", true}, {"&skipsys=0", false}};
  for (const auto& c : cases) {
    auto found = listed(c.query);
    if (c.skipping) {
      EXPECT_EQ(found, keptPaths) << c.query;
    } else {
      EXPECT_EQ(found.size(), std::size(skipped) + std::size(kept) + 1) << c.query;
    }
  }
  auto search = get("/search?q=f&path=" + encode(root)).body;
  EXPECT_NE(search.find("\"matches\":3,"), std::string::npos) << search;
  auto size = get("/dirsize?path=" + encode(root)).body;
  EXPECT_NE(size.find("{\"dirs\":4,\"files\":4,"), std::string::npos) << size;
}

TEST_F(WalksTest, RootInSkipSetIsSkippedByScanAndSearchButCountedByDirsize) {
  file("Caches/a.txt", "abc");
  file("Caches/node_modules/b.txt", "de");
  file("Caches/inner/c.txt", "f");
  std::string root = wirePath(agent.scratch()) + "/Caches";
  EXPECT_EQ(scan(root), "{\"count\":0,\"files\":null,\"root\":\"" + root + "\",\"truncated\":false}\n");
  EXPECT_EQ(paths(get("/scan?skipsys=0&path=" + encode(root))).size(), 3u);
  EXPECT_EQ(get("/search?q=txt&path=" + encode(root)).body,
            "{\"files\":null,\"matches\":0,\"root\":\"" + root + "\",\"scanned\":0,\"truncated\":false}\n");
  auto size = get("/dirsize?path=" + encode(root)).body;
  EXPECT_NE(size.find("{\"dirs\":2,\"files\":2,"), std::string::npos) << size;
  EXPECT_NE(size.find("\"size\":4,"), std::string::npos) << size;
  // The exemption compares the path as given: the same folder reached below another root is tested.
  auto parent = get("/dirsize?path=" + encode(wirePath(agent.scratch()))).body;
  EXPECT_NE(parent.find("{\"dirs\":1,\"files\":0,"), std::string::npos) << parent;
}

TEST_F(WalksTest, LimitValues) {
  for (int i = 0; i < 12; ++i) file("tree/f" + std::to_string(100 + i));
  std::string root = wirePath(agent.scratch()) + "/tree";
  struct Case {
    std::string limit;  // already encoded
    std::size_t count;
    bool truncated;
  };
  // How a limit's text reads is the unit table's (tests/walks/walk_test.cpp); these rows are the
  // query's decoding on the way there and the limit's effect on the reply.
  const Case cases[] = {
      {"abc", 12, false}, {"", 12, false}, {"%2010", 12, false},  // an encoded leading space
      {"%2B7", 7, true},                  // an encoded plus sign
      {"+7", 12, false},                  // a plus sign in a query is a space
      {"1", 1, true},     {"11", 11, true},   {"12", 12, false},  {"13", 12, false},
  };
  for (const auto& c : cases) {
    auto reply = get("/scan?path=" + encode(root) + "&limit=" + c.limit);
    EXPECT_EQ(paths(reply).size(), c.count) << c.limit;
    EXPECT_NE(reply.body.find("\"count\":" + std::to_string(c.count) + ","), std::string::npos) << c.limit;
    EXPECT_NE(reply.body.find(c.truncated ? "\"truncated\":true}" : "\"truncated\":false}"), std::string::npos)
        << c.limit;
  }
  // The scan's truncation needs a further file; it may sit anywhere later in walk order.
  file("tree/zz/deeper");
  auto onePast = get("/scan?path=" + encode(root) + "&limit=12").body;
  EXPECT_NE(onePast.find("\"count\":12,"), std::string::npos);
  EXPECT_NE(onePast.find("\"truncated\":true}"), std::string::npos);
}

TEST_F(WalksTest, SearchMatchesNamesOnlyAndTruncatesWhenFull) {
  file("tree/Report.PDF", "1234");
  file("tree/pdf-notes.txt");
  file("tree/other.txt");
  file("tree/pdfs/inside.txt");
  file("tree/pdfs/x.pdf");
  file("tree/e\xCC\x81t\xC3\xA9.doc");  // é as e and a combining mark, then precomposed
  std::string root = wirePath(agent.scratch()) + "/tree";

  auto reply = get("/search?q=%20PDF%20&path=" + encode(root));
  EXPECT_EQ(paths(reply), (std::vector<std::string>{root + "/Report.PDF", root + "/pdf-notes.txt", root + "/pdfs/x.pdf"}));
  EXPECT_NE(reply.body.find("{\"files\":[{\"name\":\"Report.PDF\",\"path\":\"" + root +
                            "/Report.PDF\",\"is_dir\":false,\"size\":4,"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("],\"matches\":3,\"root\":\"" + root + "\",\"scanned\":6,\"truncated\":false}\n"),
            std::string::npos)
      << reply.body;

  // Full at exactly the limit: truncated, and the walk stops there.
  auto full = get("/search?q=pdf&limit=2&path=" + encode(root)).body;
  EXPECT_NE(full.find("\"matches\":2,"), std::string::npos) << full;
  EXPECT_NE(full.find("\"scanned\":4,\"truncated\":true}"), std::string::npos) << full;
  auto roomy = get("/search?q=pdf&limit=4&path=" + encode(root)).body;
  EXPECT_NE(roomy.find("\"matches\":3,"), std::string::npos) << roomy;
  EXPECT_NE(roomy.find("\"truncated\":false}"), std::string::npos) << roomy;
  auto single = get("/search?q=other&limit=1&path=" + encode(root)).body;
  EXPECT_NE(single.find("\"matches\":1,"), std::string::npos) << single;
  EXPECT_NE(single.find("\"truncated\":true}"), std::string::npos) << single;

  // A name stored decomposed is found by a query in either form, and reported as stored.
  for (const std::string& query : {std::string("%C3%A9t"), encode("E\xCC\x81T"), std::string("%C3%A9T%C3%89")}) {
    auto found = get("/search?q=" + query + "&path=" + encode(root)).body;
    EXPECT_NE(found.find("\"matches\":1,"), std::string::npos) << query << found;
    EXPECT_NE(found.find("{\"name\":\"e\xCC\x81t\xC3\xA9.doc\",\"path\":\"" + root + "/e\xCC\x81t\xC3\xA9.doc\""),
              std::string::npos)
        << query << found;
  }
}

TEST_F(WalksTest, SpecialFilesAreListedAndDatesBefore1970) {
  std::string old = file("tree/old", "xy");
  std::string older = file("tree/older");
  // -1000.5 seconds rounds down to -1001.
  timespec times[2] = {{-1001, 500000000}, {-1001, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  times[0] = times[1] = {-5, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, older.c_str(), times, 0), 0);
  std::string fifo = agent.scratch() + "/tree/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string root = agent.scratch() + "/tree";

  auto listing = scan(root);
  EXPECT_NE(listing.find("\"name\":\"old\",\"path\":\"" + old + "\",\"is_dir\":false,\"size\":2,\"mod_time\":-1001}"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\"name\":\"pipe\",\"path\":\"" + fifo + "\",\"is_dir\":false,\"size\":0,"),
            std::string::npos)
      << listing;
  ASSERT_EQ(::utimensat(AT_FDCWD, fifo.c_str(), times, 0), 0);
  EXPECT_EQ(get("/dirsize?path=" + encode(root)).body,
            "{\"dirs\":1,\"files\":3,\"modified\":0,\"root\":\"" + root + "\",\"size\":2,\"truncated\":false}\n");
}

TEST_F(WalksTest, PathsLongerThanTheSystemAcceptsAreLeftOut) {
  // The system's limit on a path, its terminating zero byte included: a file whose full path is one
  // byte shorter is walked, one of exactly that length is left out.
  const std::size_t pathLimit = runningPlatform().starts_with("darwin/") ? 1024 : 4096;
  // A chain of folders reached one from the next (their full paths are never handed to the system
  // whole), ending at a depth from which two names of at most 255 bytes reach both lengths.
  std::string root = folder("deep");
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string path = root;
  // Makes the folder `name` in the current one and moves into it; false when it cannot.
  auto descend = [&](const std::string& name) {
    if (::mkdirat(fd, name.c_str(), 0700) != 0) return false;
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    path += "/" + name;
    return fd >= 0;
  };
  while (path.size() + 201 < pathLimit - 100) ASSERT_TRUE(descend(std::string(200, 'd'))) << path;
  std::size_t depth = pathLimit - 100;
  if (depth < path.size() + 2) depth = pathLimit - 50;
  ASSERT_TRUE(descend(std::string(depth - path.size() - 1, 'e'))) << path;
  ASSERT_EQ(path.size(), depth);
  const std::string fits(pathLimit - 1 - depth - 1, 'f'), tooLong(pathLimit - depth - 1, 'f');
  for (const std::string& name : {fits, tooLong}) ::close(::openat(fd, name.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ((path + "/" + fits).size(), pathLimit - 1);
  ASSERT_EQ((path + "/" + tooLong).size(), pathLimit);

  EXPECT_EQ(paths(get("/scan?path=" + encode(root))), std::vector<std::string>{path + "/" + fits});
  auto size = get("/dirsize?path=" + encode(root)).body;
  EXPECT_NE(size.find("\"files\":1,"), std::string::npos) << size;
  auto search = get("/search?q=F&path=" + encode(root)).body;
  EXPECT_NE(search.find("\"scanned\":1,"), std::string::npos) << search;
  EXPECT_EQ(paths(search), std::vector<std::string>{path + "/" + fits});
  // Whatever is left is short enough for the scratch folder's removal.
  for (const std::string& name : {fits, tooLong}) ::unlinkat(fd, name.c_str(), 0);
  ::close(fd);
}

// A client that ends its sending after the request (a half-close) may still read: over TCP its
// end of input looks like a client that left, but each walk runs to its end and answers in full.
// One that resets its connection gets nothing, and the agent goes on serving.
TEST_F(WalksTest, AHalfClosedClientGetsTheWholeWalk) {
  // More files than a walk visits between two looks at its client.
  const std::string root = folder("many");
  for (int i = 0; i < 10000; ++i) ::close(::open((root + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  const std::pair<std::string, std::string> cases[] = {
      {"/scan?limit=1000000&path=", "\"count\":10000,"},
      {"/search?q=f&limit=1000000&path=", "\"scanned\":10000,\"truncated\":false}"},
      {"/dirsize?path=", "\"dirs\":1,\"files\":10000,"},
  };
  for (const auto& [route, whole] : cases) {
    Client client;
    client.sendRaw(request("GET", route + encode(root), agent.token()));
    client.finishSending();
    auto reply = client.readReply(false, 30000);
    ASSERT_TRUE(reply) << route;
    EXPECT_EQ(reply->status, 200) << route;
    EXPECT_NE(reply->body.find(whole), std::string::npos) << route << reply->body.substr(reply->body.size() - 120);
  }
  for (const auto& [route, whole] : cases) {
    Client client;
    client.sendRaw(request("GET", route + encode(root), agent.token()));
    linger abort{1, 0};  // closing with a zero linger time sends a reset
    ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  }
  EXPECT_EQ(get("/dirsize?path=" + encode(root)).status, 200);
}

}  // namespace
}  // namespace kestrow::testing
