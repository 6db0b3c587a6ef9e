// What a client can make the agent hold: input that never ends where the framing says it must, and
// large requests on connections that then sit idle. The agent's resident memory is read from outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_process.h"
#include "support/scratch_folder.h"
#include "support/process_files.h"

namespace kestrow::testing {
namespace {

constexpr long long mib = 1 << 20;
#ifdef KESTROW_INSTRUMENTED_AGENT
constexpr bool memoryIsTheAgents = false;
#else
constexpr bool memoryIsTheAgents = true;
#endif

std::string chunkedHead(const std::string& target, const std::string& token) {
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:47600\r\nTransfer-Encoding: chunked\r\n";
  if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
  return head + "\r\n";
}

TEST(MemoryBoundsTest, ChunkLinesAndTrailersThatNeverEndAreRefusedAtTheirLimit) {
  AgentProcess agent;
  const long long before = residentBytes(agent.pid());
  ASSERT_GT(before, 0);
  const std::string endlessLine = "1;ext=" + std::string(32 * mib, 'x');
  const std::string endlessTrailer = "5\r\nhello\r\n0\r\nX-Trailer: " + std::string(32 * mib, 'x');
  struct Case {
    std::string target;
    bool withToken;
    const std::string& body;
    int firstStatus;  // the refusal, or the route's own reply when it never reads the body
  };
  const Case cases[] = {
      {"/mkdir", true, endlessLine, 400},     {"/write?path=trailed.txt", true, endlessTrailer, 431},
      {"/ping", false, endlessLine, 200},     {"/ping", false, endlessTrailer, 200},
      {"/nothing", false, endlessLine, 404},  {"/drives", false, endlessTrailer, 401},
  };
  for (const auto& c : cases) {
    Client client;
    client.sendRaw(chunkedHead(c.target, c.withToken ? agent.token() : "") + c.body);
    auto reply = client.readReply(false, 5000);
    ASSERT_TRUE(reply) << c.target << " " << c.body.substr(0, 20);
    EXPECT_EQ(reply->status, c.firstStatus) << c.target << " " << c.body.substr(0, 20);
    EXPECT_TRUE(client.closedWithin(5000)) << c.target << " " << c.body.substr(0, 20);
    if (memoryIsTheAgents) {
      EXPECT_LT(residentBytes(agent.pid()) - before, 12 * mib) << c.target << " " << c.body.substr(0, 20);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(agent.workDir() + "/trailed.txt"));
  // A chunk-size line with extensions up to the limit, and trailers, are still read.
  Client client;
  client.sendRaw(chunkedHead("/mkdir", agent.token()) + "10;" + std::string(3000, 'e') +
                 "\r\n{\"path\":\"./new\"}\r\n0\r\nX-Trailer: " + std::string(100000, 't') + "\r\n\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "{\"ok\":true}\n");
}

TEST(MemoryBoundsTest, IdleConnectionsGiveBackWhatALargeHeadNeeded) {
  AgentProcess agent;
  const std::string largeHead = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47600\r\nX-Pad: " +
                                std::string(900 * 1000, 'p') + "\r\n\r\n";
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<Client>());
    idle.back()->sendRaw(largeHead);
    auto reply = idle.back()->readReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
  }
  if (memoryIsTheAgents) {
    EXPECT_LT(residentBytes(agent.pid()), 16 * mib);
  }
  // The connections still serve.
  idle.front()->sendRaw(request("GET", "/ping", ""));
  auto reply = idle.front()->readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

// A chain of `depth` folders named "d" below `base`, made through folder descriptors since its
// paths grow far past what one path may hold.
void makeChain(const std::string& base, int depth) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  ::close(fd);
}

TEST(MemoryBoundsTest, RemovingADeepChainOfFoldersCostsANamePerLevel) {
  AgentProcess agent;
  // Removing a folder on a disk file system can take milliseconds; in memory the chains go in seconds.
  std::optional<ScratchFolder> inMemory;
  if (::access("/dev/shm", W_OK) == 0) inMemory.emplace("chain", "/dev/shm");
  const std::string base = inMemory ? inMemory->path() : agent.scratch();
  for (int depth : {12000, 40000}) {
    const std::string chain = base + "/chain" + std::to_string(depth);
    ASSERT_EQ(::mkdir(chain.c_str(), 0700), 0);
    makeChain(chain, depth);
    const long long before = residentBytes(agent.pid());
    // Tens of thousands of removals: on a loaded machine they can take longer than a usual reply.
    Client client;
    client.sendRaw(request("POST", "/rmdir", agent.token(), "{\"path\":\"" + chain + "\"}"));
    auto reply = client.readReply(false, 120000);
    ASSERT_TRUE(reply) << depth;
    EXPECT_EQ(reply->body, "{\"ok\":true}\n") << depth;
    if (memoryIsTheAgents) {
      EXPECT_LT(peakResidentBytes(agent.pid()) - before, 64 * mib) << depth;
    }
    struct stat st;
    EXPECT_NE(::lstat(chain.c_str(), &st), 0) << depth;
  }
}

}  // namespace
}  // namespace kestrow::testing
