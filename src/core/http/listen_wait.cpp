#include "core/http/listen_wait.h"

#include <thread>

namespace kestrow::http {

bool portHeld(const Error& failure) { return failure.kind == ErrorKind::addressInUse; }

std::expected<Listener, Error> listenWhenFree(std::string_view address, std::uint16_t port,
                                              std::chrono::milliseconds pause) {
  for (;;) {
    auto listener = listenOn(address, port);
    if (listener || !portHeld(listener.error())) return listener;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace kestrow::http
