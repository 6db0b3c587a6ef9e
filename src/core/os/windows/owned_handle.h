// A kernel object's handle (a process, a token, a job, a thread), closed when it goes out of scope,
// for the Windows files of the socket, process and platform calls.
#pragma once

#include <windows.h>

#include <utility>

namespace kestrow::sys::detail {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  // Takes `handle`; a null one and INVALID_HANDLE_VALUE both hold nothing.
  explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace kestrow::sys::detail
