// SHA-256 through libcrypto's EVP interface, which uses the processor's SHA instructions where
// there are any.
#include "core/os/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <utility>

namespace kestrow::sys {

// Hashes data piece by piece: start prepares a libcrypto context, update feeds it bytes in order,
// and finish gives the digest and ends the calculation. State owns the context and remembers a
// failed update, which has no result of its own, so that finish reports it.
struct Sha256::State {
  explicit State(EVP_MD_CTX* made) : context(made) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(context); }

  EVP_MD_CTX* context;
  bool failed = false;
};

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
// Defined here because destroying the unique_ptr needs State to be complete.
Sha256::~Sha256() = default;

std::expected<Sha256, Error> Sha256::start() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return std::unexpected(plainError("sha256 unavailable"));
  // State takes the context before initialisation, so a failure there still frees it.
  auto state = std::make_unique<State>(context);
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) return std::unexpected(plainError("sha256 unavailable"));
  return Sha256(std::move(state));
}

void Sha256::update(const void* bytes, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, bytes, size) != 1) state_->failed = true;
}

std::expected<Sha256::Digest, Error> Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length must match Digest exactly, because the copy below takes out.size() bytes.
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1 || state_->failed || length != Digest().size()) {
    return std::unexpected(plainError("sha256 failed"));
  }
  Digest out;
  std::copy(digest, digest + out.size(), out.begin());
  return out;
}

}  // namespace kestrow::sys
