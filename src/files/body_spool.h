// Receiving a request body whole before anything is done with it, in bounded memory: a body shorter
// than the upload memory limit stays in memory, a longer one goes into an unnamed temporary file in
// the system's temporary folder ($TMPDIR, else /tmp) that vanishes when it is closed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/http_message.h"
#include "core/os/sys.h"

namespace kestrow {

struct SpooledBody {
  std::string memory;      // the whole body, when `file` is not open
  sys::Fd file;            // the whole body from offset 0, when the body was too long for memory
  std::uint64_t size = 0;  // the body's length in bytes
};

struct SpoolError {
  bool bodyBroken;  // the client broke off or the transfer coding was broken; else `error` says why
  Error error;      // the temporary file's failure when the body itself was sound
};

// Reads the body of `request` to its end.
std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request);

// Writes the whole body at the current position of the open file `fd`; failures name `path`.
std::expected<void, Error> writeBody(const SpooledBody& body, int fd, std::string_view path);

}  // namespace kestrow
