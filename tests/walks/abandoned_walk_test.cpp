// Each walk route with a client that leaves while it walks, served in process. A client that only
// half-closes its connection after the request may still read: it gets the whole walk. A client
// that has left gets no reply at all, so that nothing cut short can pass for a complete walk.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <string>
#include <thread>

#include "app/routes.h"
#include "core/http/reply_stream.h"
#include "support/files.h"
#include "support/http_harness.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

// Far more files than a walk visits between two looks at its client (4,096).
constexpr int folders = 4, filesPerFolder = 4000;  // 16000 files

class AbandonedWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int folder = 0; folder < folders; ++folder) {
      char folderName[16];
      std::snprintf(folderName, sizeof folderName, "d%d", folder);
      const std::string path = tree.at(folderName);
      makeFolders(path);
      for (int file = 0; file < filesPerFolder; ++file) {
        char name[16];
        std::snprintf(name, sizeof name, "/f%05d", file);
        writeFile(path + name, "");
      }
    }
  }

  std::string target(const std::string& route) const { return route + encode(tree.path()); }

  ScratchFolder tree{"abandoned-walk"};
  Router table = buildRouteTable(token);
};

// Each route with the part of its reply that tells a whole walk of the tree.
const std::pair<std::string, std::string> wholeWalks[] = {
    {"/scan?limit=1000000&path=", "\"count\":16000,"},
    {"/search?q=f&limit=1000000&path=", "\"scanned\":16000,\"truncated\":false}"},
    {"/dirsize?path=", "\"dirs\":5,\"files\":16000,"},
};

TEST_F(AbandonedWalkTest, AHalfClosedClientGetsTheWholeWalk) {
  InProcessServer agent([&](http::Request& request, http::Reply& reply) { table.route(request, reply); });
  for (const auto& [route, whole] : wholeWalks) {
    Client client = agent.connect();
    client.sendRaw(request("GET", target(route), token));
    client.finishSending();
    auto reply = client.readReply(false, 30000);
    ASSERT_TRUE(reply) << route;
    EXPECT_EQ(reply->status, 200) << route;
    EXPECT_NE(reply->body.find(whole), std::string::npos) << route << reply->body.substr(0, 200);
    EXPECT_NE(reply->body.find("\"truncated\":false"), std::string::npos) << route;
  }
}

TEST_F(AbandonedWalkTest, AClientThatLeftGetsNoReply) {
  // The route answers into a socket pair of the test's own, after its real client has gone, so
  // that what it would have sent can be read.
  struct Seen {
    std::string sent;
    bool endsConnection = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::vector<Seen> seen;
  InProcessServer agent([&](http::Request& request, http::Reply&) {
    {
      std::lock_guard lock(mutex);
      ++started;
    }
    changed.notify_all();
    for (int i = 0; i < 500 && !request.clientUnreachable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair failed");
    Seen result;
    {
      http::ReplyBuffers buffers;
      http::ReplyStream stream({.socket = ends[0]}, buffers);
      http::Reply reply(stream);
      table.route(request, reply);
      stream.finish();
      result.endsConnection = stream.endsConnection();
    }
    ::close(ends[0]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;) result.sent.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[1]);
    {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(result));
    }
    changed.notify_all();
  });
  std::size_t done = 0;
  for (const auto& [route, whole] : wholeWalks) {
    {
      Client client = agent.connect();
      client.sendRaw(request("GET", target(route), token));
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started > static_cast<int>(done); }));
    }  // the client closes its connection while the route waits to begin
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() > done; })) << route;
    EXPECT_EQ(seen[done].sent, "") << route;
    EXPECT_TRUE(seen[done].endsConnection) << route;
    ++done;
  }
}

}  // namespace
}  // namespace kestrow::testing
