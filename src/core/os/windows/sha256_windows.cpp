// SHA-256 through CNG, the system's own cryptography. The algorithm provider is opened once a
// process and shared by every hasher (CNG allows that from any number of threads); each hasher
// has a hash object of its own, whose memory CNG allocates itself.
#include "core/os/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace kestrow::sys {

namespace {

// The process's SHA-256 provider, opened on first use and kept until the process ends; null when
// the system has none.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  explicit State(BCRYPT_HASH_HANDLE made) : hash(made) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { BCryptDestroyHash(hash); }

  BCRYPT_HASH_HANDLE hash;
  bool failed = false;
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

std::expected<Sha256, Error> Sha256::start() {
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    return std::unexpected(plainError("sha256 unavailable"));
  }
  return Sha256(std::make_unique<State>(hash));
}

void Sha256::update(const void* bytes, std::size_t size) {
  // BCryptHashData takes a 32-bit count; a larger piece goes in several calls.
  auto* next = static_cast<unsigned char*>(const_cast<void*>(bytes));
  while (size > 0 && !state_->failed) {
    const ULONG step = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, next, step, 0))) state_->failed = true;
    next += step;
    size -= step;
  }
}

std::expected<Sha256::Digest, Error> Sha256::finish() {
  Digest out;
  if (state_->failed || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0))) {
    return std::unexpected(plainError("sha256 failed"));
  }
  return out;
}

}  // namespace kestrow::sys
