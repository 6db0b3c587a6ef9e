// Another account on the same computer: any local program can claim the application's origin, so
// a connection from another account is closed before anything is read, while the agent's own
// account pairs as always. Needs the right to change account (root); skipped elsewhere.
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>

#include "agent_process.h"

namespace kestrow::testing {
namespace {

constexpr uid_t nobody = 65534;
const std::string pairRequest =
    "GET /pair HTTP/1.1\r\nHost: 127.0.0.1:47600\r\nOrigin: https://kestrow.example\r\n\r\n";

// Sends `raw` from a child process running as `account` and returns every byte that came back
// before the agent closed the connection; "connect failed" when the child could not connect.
std::string exchangeAs(uid_t account, const std::string& raw) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(47600);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) {
      (void)::write(out[1], "connect failed", 14);
      ::_exit(1);
    }
    (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) (void)::write(out[1], buffer, static_cast<std::size_t>(n));
    ::_exit(n == 0 || errno == ECONNRESET ? 0 : 3);  // 3: the agent neither answered nor closed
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

TEST(PeerAccountTest, AnotherAccountGetsNoReplyWhileTheOwnAccountPairs) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another account needs root";
  AgentProcess agent;
  EXPECT_EQ(exchangeAs(nobody, pairRequest), "");
  EXPECT_EQ(exchangeAs(nobody, request("GET", "/ping", "")), "");
  auto paired = roundTrip(pairRequest);
  EXPECT_EQ(paired.body, "{\"token\":\"" + agent.token() + "\"}\n");
  EXPECT_EQ(roundTrip(request("GET", "/drives", agent.token())).status, 200);
}

}  // namespace
}  // namespace kestrow::testing
