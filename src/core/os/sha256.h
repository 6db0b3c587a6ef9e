// SHA-256 from the system's own cryptography, fed in pieces: OpenSSL's libcrypto on Linux and macOS
// (posix/sha256_openssl.cpp), CNG on Windows (windows/sha256_windows.cpp). One hasher serves one
// thread at a time; any number of hashers may run at once.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <memory>

#include "core/os/error.h"

namespace kestrow::sys {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  // A hasher that has been given nothing yet, or "sha256 unavailable" when the system gives none.
  static std::expected<Sha256, Error> start();

  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  ~Sha256();

  // Adds the `size` bytes at `bytes` to what is hashed.
  void update(const void* bytes, std::size_t size);

  // The digest of every byte given, or "sha256 failed" when the system failed on any of them. The
  // hasher takes no more bytes after it.
  std::expected<Digest, Error> finish();

 private:
  struct State;  // each system's own, in its file
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrow::sys
