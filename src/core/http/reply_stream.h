// The connection's side of a reply: it formats the status line and headers, frames the body
// (sent whole, streamed with a declared length, chunked, or ended by the connection's close under
// HTTP/1.0), hands the bytes to the socket and, once the handler has returned, completes the reply
// and says whether the connection can carry another request. Handlers reach it only through the
// Reply writer (http_message.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::http {

// What a reply needs to know of the exchange it completes: the connected socket, the HTTP version
// to answer in, whether the connection is to stay open after the reply, and whether only the head
// is sent (a HEAD request).
struct ReplyContext {
  int socket = -1;
  int version = 11;
  bool keepConnection = true;
  bool headOnly = false;
};

// The text buffers of a connection's replies, reused from reply to reply so that a usual reply is
// formatted without allocating.
struct ReplyBuffers {
  std::string headerLines;  // "Name: value\r\n" for each header set, in the order first set
  std::string out;          // bytes formatted but not yet handed to the socket

  // Gives back room that only a large streamed reply needed.
  void release();
};

class ReplyStream {
 public:
  ReplyStream(ReplyContext context, ReplyBuffers& buffers);

  // The writer's steps, as Reply (http_message.h) describes them.
  void setHeader(std::string_view name, std::string_view value);
  void send(int status, std::string_view body);
  void sendPlainAndClose(int status);
  void begin(int status, std::optional<std::uint64_t> length);
  bool write(std::string_view data);
  std::optional<std::uint64_t> sendFile(int fd, std::uint64_t count);
  void closeConnection() { closeAfter_ = true; }

  // Hands anything formatted to the connection. False once the connection has failed.
  bool flush();
  // Completes the reply after the handler has returned: a reply never begun is an empty 200, a
  // chunked body gets its last chunk, and whatever is buffered is sent; an abandoned one is left.
  void finish();
  // True once any byte of this reply has been handed to the connection.
  bool reachedClient() const { return reachedClient_; }
  // Gives up the reply: nothing more is sent (nothing at all when it was not begun), so that the
  // client sees an unfinished reply or none, and the connection closes.
  void abandon() {
    abandoned_ = true;
    closeAfter_ = true;
  }
  // True when the connection cannot carry another request after this reply: it failed, the reply
  // asked for the close, or the request did.
  bool endsConnection() const { return failed_ || closeAfter_ || !context_.keepConnection; }

 private:
  void appendHead(std::string& out) const;
  bool sendNow(std::string_view first, std::string_view second = {}, bool more = false);

  ReplyContext context_;
  ReplyBuffers* buffers_;
  int status_ = 200;
  bool started_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  bool closeAfter_ = false;
  bool reachedClient_ = false;
  bool abandoned_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t sent_ = 0;
};

}  // namespace kestrow::http
