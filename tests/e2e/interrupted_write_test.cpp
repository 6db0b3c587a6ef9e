// A replace cut short by the end of the agent (SIGKILL, no chance to tidy up): the target holds its
// old content or its new content whole, never a mix, and the next agent that writes into the folder
// removes what the dead one left there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

#include "agent_process.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t mib = 1 << 20;
// Large enough that copying it in place takes a while, small enough to send many times.
constexpr std::size_t bodySize = 40 * mib;

// Content that differs from a shifted copy of itself, so that a mix of two is never mistaken for one.
std::string content(char seed) {
  std::string bytes(bodySize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return bytes;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// What tells that the file at a path was touched: its identity and its first bytes, where a write
// in place begins.
struct Look {
  ino_t inode = 0;
  std::string start;
  bool operator==(const Look&) const = default;
};

Look lookAt(const std::string& path) {
  Look look;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return look;
  struct stat st{};
  ::fstat(fd, &st);
  look.inode = st.st_ino;
  look.start.resize(4096);
  ssize_t n = ::pread(fd, look.start.data(), look.start.size(), 0);
  look.start.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::close(fd);
  return look;
}

std::string head(const std::string& target, const std::string& token) {
  return "PUT /write?path=" + encode(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n";
}

TEST(InterruptedWriteTest, AKilledAgentLeavesTheOldOrTheNewContentWholeAndItsLeftoversGoNextTime) {
  ScratchFolder folder("interrupted-write");
  const std::string target = folder.path() + "/target.bin";
  const std::string old = content('o');
  const std::string fresh = content('n');
  enum Moment { whileTheBodyArrives, onceTheBodyIsWhole };
  for (Moment moment : {whileTheBodyArrives, onceTheBodyIsWhole}) {
    SCOPED_TRACE(moment == whileTheBodyArrives ? "killed while the body arrives" : "killed once the body is whole");
    writeFile(target, old, 0644);
    const Look before = lookAt(target);
    AgentProcess agent;
    Client client;
    client.sendRaw(head(target, agent.token()));
    if (moment == whileTheBodyArrives) {
      // Half the body, slowly, then the end of the agent.
      for (std::size_t sent = 0; sent < bodySize / 2; sent += mib) {
        client.sendRaw(std::string_view(fresh).substr(sent, mib));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } else {
      // The whole body, then the end of the agent as soon as the target shows a change (a write in
      // place would have begun) or, at the latest, when the reply is due.
      client.sendRaw(fresh);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (lookAt(target) == before && std::chrono::steady_clock::now() < deadline) {
      }
    }
    ::kill(agent.pid(), SIGKILL);
    EXPECT_EQ(agent.waitExit(10000), 128 + SIGKILL);
    const std::string after = readFile(target);
    EXPECT_EQ(after.size(), bodySize);
    if (moment == whileTheBodyArrives) {
      EXPECT_TRUE(after == old) << "the old content is not whole";
    } else {
      EXPECT_TRUE(after == old || after == fresh) << "the target holds neither the old content nor the new";
    }
  }

  // Whatever the dead agents left (a stand-in, on a volume without anonymous files) goes the next
  // time an agent writes a long body into the folder; the target is left as it is.
  const std::string kept = readFile(target);
  AgentProcess agent;
  auto reply = roundTrip(request("POST", "/write?path=" + encode(folder.path() + "/next.bin"), agent.token(),
                                 std::string(2 * mib, 'x')));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"next.bin", "target.bin"}));
  EXPECT_TRUE(readFile(target) == kept);
}

}  // namespace
}  // namespace kestrow::testing
