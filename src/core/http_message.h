// The server's own request and reply types, all that a route's handler sees of HTTP. A Request and
// its Reply belong to one connection's thread and are used by that thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::http {

class Connection;

// Why a request body could not be read to its end.
enum class BodyError { broken };

struct Request {
  std::string_view method;
  std::string_view target;  // as sent, still percent-encoded
  std::string_view path;    // the target's path, still percent-encoded
  std::string_view query;   // the target's text after the first "?", still encoded
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // in arrival order
  Connection* connection = nullptr;
  // False when the system would not say which account the client runs under, so that the client
  // may be another account's: routes that hand out a secret refuse then.
  bool peerAccountKnown = true;

  // The first value of the header `name` (letter case ignored); empty when absent.
  std::string_view header(std::string_view name) const;

  // Reads body bytes into `buffer`; 0 means the body has ended. The first call on a request that
  // expects "100 Continue" sends it.
  std::expected<std::size_t, BodyError> readBody(char* buffer, std::size_t size);

  // True once the client has closed its side of the connection.
  bool clientGone() const;
};

// What a reply needs to know of the exchange it completes: the connected socket, the HTTP version
// to answer in, whether the connection is to stay open after the reply, and whether only the head
// is sent (a HEAD request).
struct ReplyContext {
  int socket = -1;
  int version = 11;
  bool keepConnection = true;
  bool headOnly = false;
};

class Reply {
 public:
  explicit Reply(ReplyContext context) : context_(context) {}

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
  // Flushes anything buffered to the connection.
  bool flush();

  // Asks that the connection be closed once this reply is complete.
  void closeConnection() { closeAfter_ = true; }

  bool started() const { return started_; }
  // True once any byte of this reply has been handed to the connection.
  bool reachedClient() const { return reachedClient_; }
  // Gives up a reply whose handler failed after part of it reached the client: nothing more is
  // sent, so that the client sees an unfinished reply, and the connection closes.
  void abandon() {
    abandoned_ = true;
    closeAfter_ = true;
  }
  // True when the connection cannot carry another request after this reply: it failed, the reply
  // asked for the close, or the request did.
  bool endsConnection() const { return failed_ || closeAfter_ || !context_.keepConnection; }
  // Completes the reply; called by the server after the handler returns.
  void finish();

 private:
  void appendHead(std::string& out) const;
  bool sendNow(std::string_view first, std::string_view second = {}, bool more = false);

  ReplyContext context_;
  std::vector<std::pair<std::string, std::string>> headers_;
  int status_ = 200;
  bool started_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  bool closeAfter_ = false;
  bool reachedClient_ = false;
  bool abandoned_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t sent_ = 0;
  std::string pending_;  // streamed body bytes not yet handed to the socket
};

}  // namespace kestrow::http
