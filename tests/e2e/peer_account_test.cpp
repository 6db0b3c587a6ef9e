// Another account on the same computer: any local program can claim the application's origin, so
// a connection from another account, or one whose account cannot be told, is closed before
// anything is read, while the agent's own account pairs as always. The attacks here are the ways
// another account has tried to pass for the owner: closing its socket before the agent looks it
// up, connecting from an IPv6 socket, and using up the agent's descriptors. Needs the right to
// change account (root); skipped elsewhere.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "support/eventually.h"

namespace kestrow::testing {
namespace {

constexpr uid_t nobody = 65534;
const std::string pairRequest =
    "GET /pair HTTP/1.1\r\nHost: 127.0.0.1:47600\r\nOrigin: https://kestrow.example\r\n\r\n";

// Runs `work` in a child process under `account` and returns the text it produced, with a note
// when the child could not change account or ended badly.
std::string runAs(uid_t account, const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // Room for an attacker's queue of connections, given while still allowed to raise it.
    rlimit descriptors{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0) ::_exit(2);
    std::string result = work();
    (void)::write(out[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) received += "[child status " + std::to_string(status) + "]";
  return received;
}

// A socket of `family` connected to the agent: IPv4, or IPv6 through the IPv4-mapped address; -1
// when the connection failed.
int connectAgent(int family) {
  int fd = ::socket(family, SOCK_STREAM, 0);
  int connected = -1;
  if (family == AF_INET) {
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(47600);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
  } else {
    sockaddr_in6 agent{};
    agent.sin6_family = AF_INET6;
    agent.sin6_port = htons(47600);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &agent.sin6_addr);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
  }
  if (connected != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `raw` on a new connection and returns every byte that came back before the agent closed it
// or `waitMs` passed; "connect failed" when no connection could be made.
std::string sendAndCollect(int family, const std::string& raw, int waitMs = 5000) {
  int fd = connectAgent(family);
  if (fd < 0) return "connect failed";
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return received;
}

// True once the agent answers the owner's /ping, which it does only after it has dealt with every
// connection accepted before.
bool agentAnswers() {
  return eventually([] {
    try {
      return roundTrip(request("GET", "/ping", "")).status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }, std::chrono::seconds(30));
}

std::string mkdirRequest(const std::string& token, const std::string& path) {
  return request("POST", "/mkdir", token, "{\"path\":\"" + path + "\"}");
}

TEST(PeerAccountTest, AnotherAccountGetsNoReplyWhileTheOwnAccountPairs) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another account needs root";
  AgentProcess agent;
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4 client" : "IPv6 client through the mapped address");
    EXPECT_EQ(runAs(nobody, [&] { return sendAndCollect(family, pairRequest); }), "");
    EXPECT_EQ(runAs(nobody, [&] { return sendAndCollect(family, request("GET", "/ping", "")); }), "");
    EXPECT_EQ(runAs(nobody, [&] { return sendAndCollect(family, mkdirRequest(agent.token(), agent.scratch() + "/by-other")); }),
              "");
  }
  EXPECT_FALSE(std::filesystem::exists(agent.scratch() + "/by-other"));
  auto paired = roundTrip(pairRequest);
  EXPECT_EQ(paired.body, "{\"token\":\"" + agent.token() + "\"}\n");
  EXPECT_EQ(roundTrip(request("GET", "/drives", agent.token())).status, 200);
  EXPECT_EQ(sendAndCollect(AF_INET6, request("GET", "/ping", "", "", "Connection: close\r\n")).substr(0, 15),
            "HTTP/1.1 200 OK");
}

// Another account that knows the token queues idle connections so that its real one is accepted
// late, sends a whole request on it and closes it at once: by the time the agent looks the client
// up, the kernel lists the socket with owner 0, which must not pass for the administrator.
TEST(PeerAccountTest, AClientThatClosesBeforeItIsAcceptedIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another account needs root";
  // An instrumented or emulated agent accepts slowly enough that a short queue shows the race, and
  // where it reads the text tables (an emulator without socket diagnostics) each look-up costs more.
#ifdef KESTROW_INSTRUMENTED_AGENT
  constexpr int queueLength = 100;
#else
  constexpr int queueLength = 500;
#endif
  AgentProcess agent;
  const std::string target = agent.scratch() + "/closed-early";
  std::string attack = runAs(nobody, [&] {
    std::string seen;
    for (int round = 0; round < 3; ++round) {
      std::vector<int> queue;
      for (int i = 0; i < queueLength; ++i) {
        int fd = connectAgent(AF_INET);
        if (fd >= 0) queue.push_back(fd);
      }
      int fd = connectAgent(AF_INET);
      std::string raw = mkdirRequest(agent.token(), target + std::to_string(round));
      (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
      ::close(fd);
      for (int idle : queue) ::close(idle);
    }
    return seen;
  });
  EXPECT_EQ(attack, "");
  // Every queued connection has been dealt with once the owner's own request is answered after them.
  EXPECT_TRUE(agentAnswers());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int round = 0; round < 3; ++round) EXPECT_FALSE(std::filesystem::exists(target + std::to_string(round)));
  // The owner's client that stays for its reply is served.
  EXPECT_EQ(roundTrip(mkdirRequest(agent.token(), target + "-owner")).status, 200);
  EXPECT_TRUE(std::filesystem::is_directory(target + "-owner"));
}

// With the agent's descriptors all but used up by the owner's connections, the look-up still
// answers (its socket is opened before), and another account gets nothing at any fill level.
TEST(PeerAccountTest, AnotherAccountGetsNothingWhenDescriptorsRunShort) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another account needs root";
  AgentStart start;
  // An instrumented or emulated agent's runtime holds descriptors of its own besides the agent's.
#ifdef KESTROW_INSTRUMENTED_AGENT
  start.openFileLimit = 128;
#else
  start.openFileLimit = 64;
#endif
  AgentProcess agent(std::nullopt, {}, {}, start);
  std::vector<Client> held;
  bool full = false;
  while (!full && held.size() < 200) {
    int fd = connectToAgent();
    ASSERT_GE(fd, 0);
    Client client(fd);
    client.sendRaw(request("GET", "/ping", ""));
    auto reply = client.readReply(false, 1000);
    full = !reply;
    if (reply) held.push_back(std::move(client));
    EXPECT_EQ(runAs(nobody, [] { return sendAndCollect(AF_INET, request("GET", "/ping", ""), 300); }), "")
        << held.size() << " of the owner's connections open";
  }
  EXPECT_TRUE(full) << "the agent's descriptors never ran out";
  held.clear();
  EXPECT_TRUE(agentAnswers());
}

}  // namespace
}  // namespace kestrow::testing
