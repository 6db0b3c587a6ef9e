#include "core/agent/quit.h"

#include <cstdio>

#include "core/base/thread_start.h"
#include "core/os/process.h"
#include "core/serving/json_reply.h"

namespace kestrow {

void handleQuit(http::Request&, http::Reply& reply) {
  reply.closeConnection();
  writeOk(reply);
  // send() has handed the whole reply to the socket by now; end the process from another thread
  // so that this one returns as usual, without waiting for requests in progress.
  auto exitNow = [] {
    std::fflush(stdout);
    std::fflush(stderr);
    sys::exitNow(0);
  };
  if (startDetached("quit", exitNow)) exitNow();  // no thread to be had; the reply is already with the connection
}

}  // namespace kestrow
