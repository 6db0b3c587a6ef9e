// A NUL byte in a path, sent to every route that takes one: the system reads a path only up to its
// first NUL, so a text holding one must name nothing at all, never the file whose name ends there.
// Each route answers with its own failure for a path that cannot be taken, and nothing on disk changes.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "agent_process.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` with its type and, for files, content: what a route could have changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string what = entry.is_directory() ? "folder" : "file:";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      what += std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries[entry.path().string()] = what;
  }
  return entries;
}

std::string errorBody(const std::string& message) { return "{\"error\":\"" + message + "\"}\n"; }

struct NulCase {
  std::string method;
  std::string target;  // with "DIR" standing for the scratch folder
  std::string body;    // likewise
  int status;
  std::string reply;   // likewise; "\u0000" stands for the NUL as the JSON reply escapes it
};

std::string withScratch(std::string text, const std::string& scratch) {
  for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + scratch.size())) {
    text.replace(at, 3, scratch);
  }
  return text;
}

TEST(NulPathTest, APathHoldingANulNamesNothingOnAnyRoute) {
  AgentProcess agent;
  const std::string dir = agent.scratch();
  fs::create_directories(dir + "/sub/inner");
  std::ofstream(dir + "/f.txt") << "keep";
  std::ofstream(dir + "/sub/inner/g.txt") << "keep too";
  // A relative path resolves in the agent's working folder, which is the home folder under the
  // service manager: "keep" followed by a NUL must not reach the folder "keep" there.
  fs::create_directories(agent.workDir() + "/keep/inside");
  std::ofstream(agent.workDir() + "/keep/inside/h.txt") << "kept";

  const NulCase cases[] = {
      // Routes that read.
      {"GET", "/read?path=DIR/f.txt%00", "", 400, errorBody("cannot open: open DIR/f.txt\\u0000: invalid argument")},
      {"GET", "/hash?path=DIR/f.txt%00", "", 400, errorBody("cannot open: open DIR/f.txt\\u0000: invalid argument")},
      {"GET", "/list?path=DIR%00", "", 400, errorBody("cannot read folder: open DIR\\u0000: invalid argument")},
      {"GET", "/list?path=/%00", "", 400, errorBody("cannot read folder: open /\\u0000: invalid argument")},
      {"GET", "/scan?path=DIR%00", "", 200,
       "{\"count\":0,\"files\":null,\"root\":\"DIR\\u0000\",\"truncated\":false}\n"},
      {"GET", "/scan?path=.%00", "", 200, "{\"count\":0,\"files\":null,\"root\":\".\\u0000\",\"truncated\":false}\n"},
      {"GET", "/search?path=DIR%00&q=txt", "", 200,
       "{\"files\":null,\"matches\":0,\"root\":\"DIR\\u0000\",\"scanned\":0,\"truncated\":false}\n"},
      {"GET", "/dirsize?path=DIR%00", "", 200,
       "{\"dirs\":0,\"files\":0,\"modified\":0,\"root\":\"DIR\\u0000\",\"size\":0,\"truncated\":false}\n"},
      // Routes that change.
      {"POST", "/write?path=DIR/f.txt%00", "new", 500, errorBody("write failed: open DIR/f.txt\\u0000: invalid argument")},
      {"POST", "/write?path=DIR/f.txt%00x", "new", 500, errorBody("write failed: open DIR/f.txt\\u0000x: invalid argument")},
      {"POST", "/delete", "{\"path\":\"DIR/f.txt\\u0000\"}", 400, errorBody("not found")},
      {"POST", "/delete", "{\"path\":\"/\\u0000\"}", 400, errorBody("not found")},
      {"POST", "/mkdir", "{\"path\":\"DIR/sub\\u0000/new\"}", 500, errorBody("mkdir failed: mkdir DIR/sub\\u0000: invalid argument")},
      {"POST", "/move", "{\"from\":\"DIR/f.txt\\u0000\",\"to\":\"DIR/moved.txt\"}", 500,
       errorBody("move failed: rename DIR/f.txt\\u0000 DIR/moved.txt: invalid argument")},
      {"POST", "/move", "{\"from\":\"DIR/f.txt\",\"to\":\"DIR/sub\\u0000\"}", 500,
       errorBody("move failed: rename DIR/f.txt DIR/sub\\u0000: invalid argument")},
      {"POST", "/rmdir", "{\"path\":\"DIR/sub\\u0000\"}", 400, errorBody("not a folder")},
      {"POST", "/rmdir", "{\"path\":\"keep\\u0000\"}", 400, errorBody("not a folder")},
      {"POST", "/rmdir", "{\"path\":\"keep\\u0000\\u0000\\u0000\"}", 400, errorBody("not a folder")},
      {"POST", "/rmdir", "{\"path\":\".\\u0000\"}", 400, errorBody("refusing to delete a drive root")},
      {"POST", "/rmdir", "{\"path\":\"keep/inside\\u0000\"}", 400, errorBody("not a folder")},
      {"POST", "/rmdir", "{\"path\":\"/\\u0000\"}", 400, errorBody("refusing to delete a drive root")},
  };

  auto before = snapshot(dir);
  auto workBefore = snapshot(agent.workDir());
  for (const auto& c : cases) {
    std::string target = withScratch(c.target, dir);
    auto reply = roundTrip(request(c.method, target, agent.token(), withScratch(c.body, dir)));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << target << " " << c.body;
    EXPECT_EQ(reply.body, withScratch(c.reply, dir)) << c.method << " " << target << " " << c.body;
  }
  EXPECT_EQ(snapshot(dir), before);
  EXPECT_EQ(snapshot(agent.workDir()), workBefore);
}

}  // namespace
}  // namespace kestrow::testing
