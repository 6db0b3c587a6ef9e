#include "support/http_harness.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kestrow::testing {

InProcessServer::InProcessServer(http::Handler handler, std::chrono::milliseconds headTime)
    : handler_(std::move(handler)), headTime_(headTime) {
  std::signal(SIGPIPE, SIG_IGN);
}

InProcessServer::~InProcessServer() {
  std::unique_lock lock(mutex_);
  if (!finished_.wait_for(lock, std::chrono::seconds(10), [this] { return serving_ == 0; })) {
    std::fputs("in-process server: a connection was still being served 10 s after the test ended\n", stderr);
    std::abort();
  }
  lock.unlock();
  for (auto& thread : threads_) thread.join();
}

Client InProcessServer::connect() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair failed");
  for (int end : ends) ::fcntl(end, F_SETFD, FD_CLOEXEC);  // commands started by handlers must not hold them
  Client client(ends[0]);
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  threads_.emplace_back([this, serverEnd = ends[1]] {
    http::serveConnection(serverEnd, handler_, headTime_);  // closes its end when done
    std::lock_guard lock(mutex_);
    --serving_;
    finished_.notify_all();
  });
  return client;
}

RawReply InProcessServer::roundTrip(const std::string& rawRequest) {
  return testing::roundTrip(connect(), rawRequest);
}

}  // namespace kestrow::testing
