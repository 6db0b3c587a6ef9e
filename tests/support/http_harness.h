// Serves a handler in this process the way the agent serves an accepted connection: each connection
// is one end of a socket pair, served by http::serveConnection on a thread of its own, and the test
// speaks raw HTTP on the other end. No binary, port or file is involved, and a connection that is
// still being served long after its client has gone aborts the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http/http_server.h"
#include "support/http_client.h"

namespace kestrow::testing {

class InProcessServer {
 public:
  // Also ignores SIGPIPE in the whole process, as the agent does: a reply written to a client that
  // has gone must fail, not end the test. `headTime` bounds the wait for a request's head, the
  // agent's own limit unless a test lowers it.
  explicit InProcessServer(http::Handler handler,
                           std::chrono::milliseconds headTime = std::chrono::seconds(config::headerTimeoutSeconds));
  // Every client must be closed by now; waits for their connections to end, at most 10 s.
  ~InProcessServer();
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  // A new connection, served until either side closes it.
  Client connect();
  // Sends one request on a new connection and reads the reply; throws when none comes.
  RawReply roundTrip(const std::string& rawRequest);

 private:
  http::Handler handler_;
  std::chrono::milliseconds headTime_;
  std::mutex mutex_;
  std::condition_variable finished_;
  int serving_ = 0;  // connections whose thread has not finished
  std::vector<std::thread> threads_;
};

}  // namespace kestrow::testing
