// IPv4 socket addresses written as text for the tests of the peer look-ups, and the two ends of a
// browser's connection to the agent that those tests ask about.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace kestrow::testing {

inline sockaddr_in endPoint(const char* address, std::uint16_t port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &end.sin_addr);
  return end;
}

// The browser's end of a connection to the agent, and the agent's end.
inline const sockaddr_in browser = endPoint("127.0.0.1", 50123);
inline const sockaddr_in agent = endPoint("127.0.0.1", 47600);

}  // namespace kestrow::testing
