// The file routes when the volume refuses one call on one path, served in process on the file system
// in memory: each refusal is one line here, where the disk would need another account, a second
// volume or a failing device. The reply carries the system's own text for the call that failed,
// and the rest of the tree is as the route would leave it on the disk.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/routes.h"
#include "core/os/memory/memory_files.h"
#include "support/files.h"
#include "support/http_harness.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

using sys::memory::Call;
const std::string token = "0123456789abcdef0123456789abcdef";

std::string pathJson(const std::string& path) { return "{\"path\":\"" + path + "\"}"; }
std::string errorBody(const std::string& text) { return "{\"error\":\"" + text + "\"}\n"; }

class RouteFaultsTest : public ::testing::Test {
 protected:
  // tree/a/b holds the folder "locked" (a file below it), the file "file"; tree/z is a file.
  void SetUp() override {
    makeFolders(tree + "/a/b/locked");
    writeFile(tree + "/a/b/locked/inner", "i");
    writeFile(tree + "/a/b/file", "f");
    writeFile(tree + "/z", "z");
  }

  ScratchFolder scratch{"route-faults"};
  const std::string tree = scratch.at("tree");
  Router table = buildRouteTable(token);
  InProcessServer agent{[this](http::Request& request, http::Reply& reply) { table.route(request, reply); }};
};

TEST_F(RouteFaultsTest, ARefusedCallIsTheRepliesTextAndTheRestIsAsTheRouteLeavesIt) {
  const std::string b = tree + "/a/b";
  struct Case {
    const char* what;
    Call call;
    std::string faultOn;
    ErrorKind kind;
    std::string method, target, body;
    int status;
    std::string expected;              // the error's text
    std::vector<std::string> left;     // what is still there afterwards
    std::vector<std::string> gone;     // what is not
  };
  const Case cases[] = {
      {"/rmdir meets a folder it may not open", Call::open, b + "/locked", ErrorKind::permission, "POST", "/rmdir",
       pathJson(tree), 500, "delete failed: open " + b + "/locked: permission denied",
       {b + "/locked/inner"}, {b + "/file", tree + "/z"}},
      {"/rmdir meets a file it may not remove", Call::remove, b + "/file", ErrorKind::permission, "POST", "/rmdir",
       pathJson(tree), 500, "delete failed: unlink " + b + "/file: permission denied",
       {b + "/file"}, {b + "/locked", tree + "/z"}},
      {"/delete on a failing device", Call::remove, tree + "/z", ErrorKind::inputOutput, "POST", "/delete",
       pathJson(tree + "/z"), 500, "delete failed: unlink " + tree + "/z: input/output error", {tree + "/z"}, {}},
      {"/move to another volume", Call::rename, tree + "/z", ErrorKind::crossDevice, "POST", "/move",
       "{\"from\":\"" + tree + "/z\",\"to\":\"" + b + "/moved\"}", 500,
       "move failed: rename " + tree + "/z " + b + "/moved: invalid cross-device link", {tree + "/z"},
       {b + "/moved"}},
      {"/mkdir on a full volume", Call::create, b + "/new", ErrorKind::noSpace, "POST", "/mkdir", pathJson(b + "/new"),
       500, "mkdir failed: mkdir " + b + "/new: no space left on device", {}, {b + "/new"}},
      {"/list of a folder it may not open", Call::open, b, ErrorKind::permission, "GET", "/list?path=" + encode(b), "",
       400, "cannot read folder: open " + b + ": permission denied", {b + "/file"}, {}},
      {"/read of a file it may not open", Call::open, b + "/file", ErrorKind::permission, "GET",
       "/read?path=" + encode(b + "/file"), "", 400, "cannot open: open " + b + "/file: permission denied", {}, {}},
  };
  for (const Case& c : cases) {
    sys::memory::reset();
    makeFolders(scratch.path());
    SetUp();
    ASSERT_TRUE(sys::memory::failOn(c.call, c.faultOn, c.kind)) << c.what;
    auto reply = agent.roundTrip(request(c.method, c.target, token, c.body));
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, errorBody(c.expected)) << c.what;
    for (const auto& path : c.left) EXPECT_TRUE(exists(path)) << c.what << ": " << path;
    for (const auto& path : c.gone) EXPECT_FALSE(exists(path)) << c.what << ": " << path;
  }
}

// What /write stores, /read sends back byte for byte, through the buffer that stands in for the
// kernel's copy here; a file gone since is not found.
TEST_F(RouteFaultsTest, ReadSendsWhatWriteStored) {
  std::string content(3 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4099);
  const std::string path = tree + "/stored.bin";
  auto stored = agent.roundTrip(request("POST", "/write?path=" + encode(path), token, content));
  ASSERT_EQ(stored.status, 200) << stored.body;
  auto read = agent.roundTrip(request("GET", "/read?path=" + encode(path), token));
  EXPECT_EQ(read.status, 200);
  EXPECT_TRUE(read.body == content) << read.body.size() << " bytes";
  removeItem(path);
  auto gone = agent.roundTrip(request("GET", "/read?path=" + encode(path), token));
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body, errorBody("cannot open: open " + path + ": no such file or directory"));
}

}  // namespace
}  // namespace kestrow::testing
