// A raw HTTP/1.1 client for tests: it writes bytes exactly as given and parses the replies only as
// far as a test needs, so that replies can be compared byte for byte. Every wait has a time limit,
// and sending takes in replies meanwhile, so a server that stops reading or writing fails the test
// instead of hanging it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::testing {

struct RawReply {
  std::string statusLine;                       // "HTTP/1.1 200 OK"
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                             // de-chunked
  bool closed = false;                          // the server closed the connection after it
  std::string header(const std::string& name) const;  // first value, letter case ignored; "" if absent
  bool hasHeader(const std::string& name) const;
};

// A socket connected to the agent's address, 127.0.0.1:47600 (close-on-exec), or -1.
int connectToAgent();

// One connection.
class Client {
 public:
  Client();  // connects to the agent's address; throws when nothing listens there
  explicit Client(int connectedSocket);  // takes over a connected socket
  ~Client();
  Client(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client& operator=(Client&&) = delete;

  // Sends all of `bytes`, reading whatever replies arrive meanwhile so that neither side waits on a
  // full buffer. Stops early when the server has closed or nothing moved for `timeoutMs`.
  void sendRaw(std::string_view bytes, int timeoutMs = 10000);
  // Ends the sending side (a half-close); replies can still be read.
  void finishSending();
  // Reads one reply; `headOnly` for replies to HEAD requests.
  std::optional<RawReply> readReply(bool headOnly = false, int timeoutMs = 10000);
  // True when the server closed the connection within `timeoutMs` (reading nothing more).
  bool closedWithin(int timeoutMs);
  // Everything that arrives until the connection ends or goes quiet for `timeoutMs`.
  std::string readAvailable(int timeoutMs);
  // After readReply(true): hands up to `length` body bytes to `sink` piece by piece, never holding
  // them all, and returns how many came before the connection ended or went quiet for `timeoutMs`.
  std::uint64_t streamBody(std::uint64_t length, const std::function<void(std::string_view)>& sink,
                           int timeoutMs = 10000);
  int fd() const { return fd_; }

 private:
  bool fill(int timeoutMs);
  bool receiveSome(int flags);
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// A GET (or other method) with the token in the Authorization header.
std::string request(const std::string& method, const std::string& target, const std::string& token,
                    const std::string& body = "", const std::string& extraHeaders = "");

// Sends `rawRequest` on `connection` and reads one reply; throws when none comes.
RawReply roundTrip(Client connection, const std::string& rawRequest);

// Percent-encodes a query value.
std::string encode(const std::string& text);

}  // namespace kestrow::testing
