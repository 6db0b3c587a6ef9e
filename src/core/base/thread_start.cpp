#include "core/base/thread_start.h"

#include <pthread.h>

namespace kestrow {

std::optional<std::thread> startSystemThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

namespace detail {

int startDetachedEntry(std::size_t stackBytes, void* (*entry)(void*), void* argument) noexcept {
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) return code;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackBytes != 0) pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  const int code = pthread_create(&thread, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  return code;
}

}  // namespace detail

}  // namespace kestrow
