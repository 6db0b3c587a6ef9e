#include "core/http/listen_wait.h"

#include <cerrno>
#include <string>
#include <thread>

#include "build_config.h"
#include "core/os/socket.h"

namespace kestrow::http {

bool heldByThisAgent(std::string_view address, std::uint16_t port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto connection = sys::connectTcp(address, port, timeoutMs);
  if (!connection) return false;
  std::string hostField = std::string(address) + ":" + std::to_string(port);
  std::string ask = "GET /ping HTTP/1.1\r\nHost: " + hostField + "\r\nConnection: close\r\n\r\n";
  if (!sys::sendAll(connection->get(), ask)) return false;
  // The reply is a short JSON object; read it until the holder closes, up to a bound of our own.
  constexpr std::size_t enough = 16 * 1024;
  std::string reply;
  char buffer[4096];
  while (reply.size() < enough) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto readable = sys::waitReadable(connection->get(), static_cast<int>(left.count()));
    if (!readable || !*readable) return false;
    auto received = sys::receive(connection->get(), buffer, sizeof buffer);
    if (!received) return false;
    if (*received == 0) break;
    reply.append(buffer, *received);
  }
  const std::string ownName = "\"app\":\"" + std::string(config::programId) + "\"";
  return reply.starts_with("HTTP/1.1 200 ") && reply.find(ownName) != std::string::npos;
}

std::expected<Listener, Error> listenOrWaitForOwnCopy(std::string_view address, std::uint16_t port,
                                                      bool startedAsLoginItem, std::chrono::milliseconds pause) {
  constexpr int probeTimeoutMs = 2000;
  for (;;) {
    auto listener = listenOn(address, port);
    if (listener || !startedAsLoginItem || listener.error().code != EADDRINUSE) return listener;
    // A copy that is ending stops answering before the system frees its port, so a holder that
    // does not answer may have gone by now: the port is tried once more before giving up.
    if (!heldByThisAgent(address, port, probeTimeoutMs)) return listenOn(address, port);
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace kestrow::http
