// The server's own request and reply types, all that a route's handler sees of HTTP: the request's
// head and its body as a stream, and a writer for the reply. Completing the reply, pushing it to
// the socket and deciding the connection's fate are the connection's own steps, out of a handler's
// reach. A Request and its Reply belong to one connection's thread and are used by that thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/http/query.h"

namespace kestrow::http {

class Connection;
class ReplyStream;

// Why a request body could not be read to its end.
enum class BodyError { broken };

class Request {
 public:
  explicit Request(Connection& connection) : connection_(&connection) {}

  std::string_view method;
  std::string_view target;  // as sent, still percent-encoded
  std::string_view path;    // the target's path, still percent-encoded
  std::string_view query;   // the target's text after the first "?", still encoded
  std::span<const std::pair<std::string_view, std::string_view>> headers;  // in arrival order

  // The first value of the header `name` (letter case ignored); empty when absent.
  std::string_view header(std::string_view name) const;

  // The query's parameters, decoded on first use and kept until the request ends.
  const QueryParams& params() const;

  // Reads body bytes into `buffer`; 0 means the body has ended. The first call on a request that
  // expects "100 Continue" sends it.
  std::expected<std::size_t, BodyError> readBody(char* buffer, std::size_t size);

  // True once the client has closed its side of the connection.
  bool clientGone() const;
  // True once no reply can reach the client: its connection was reset or failed. A client that has
  // only ended its sending may still read its reply, so it does not count.
  bool clientUnreachable() const;

 private:
  Connection* connection_;
  mutable std::optional<QueryParams> params_;
};

// The writer a handler answers through. Headers are set by replacing any earlier value.
class Reply {
 public:
  explicit Reply(ReplyStream& stream) : stream_(&stream) {}

  // Sets a header, replacing any earlier value of the same name (letter case ignored).
  void setHeader(std::string_view name, std::string_view value);

  // Sends the status, the headers set so far, a Content-Length and the whole body in one write.
  void send(int status, std::string_view body);
  // Sends "<status> <reason>" as plain text and closes the connection after it: the reply to a
  // request that cannot be read or served on this connection.
  void sendPlainAndClose(int status);

  // Starts a streamed reply: with `length` the body is exactly that long (a body that ends short
  // closes the connection after the reply); without it the body is chunked (HTTP/1.1) or ends with
  // the connection (HTTP/1.0).
  void begin(int status, std::optional<std::uint64_t> length);
  // Appends to a streamed body, never past a declared length. False once the client is gone.
  bool write(std::string_view data);
  // Copies up to `count` bytes of the open file `fd`, from its current offset, into the body: into
  // a body of declared length through the kernel's file-to-socket path, into any other through a
  // buffer until the file ends. Returns the bytes taken, or nothing once the connection fails.
  std::optional<std::uint64_t> sendFile(int fd, std::uint64_t count);

  // Asks that the connection be closed once this reply is complete.
  void closeConnection();
  // Gives up the reply: nothing more of it is sent (nothing at all when it was not begun) and the
  // connection closes, so that the client never takes what was sent for a whole reply.
  void abandon();

 private:
  ReplyStream* stream_;
};

}  // namespace kestrow::http
