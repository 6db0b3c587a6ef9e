// Receiving a request body whole before anything is done with it, in bounded memory: a body shorter
// than the upload memory limit stays in memory, a longer one goes into an anonymous file that no name
// refers to. That file is made in the folder the caller names when it can hold one, so that it can be
// linked there as it is; otherwise in the system's temporary folder ($TMPDIR, else /tmp). Unless it
// is linked, the file vanishes when it is closed, so a body that breaks off leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/http_message.h"
#include "core/os/sys.h"

namespace kestrow::files {

struct SpooledBody {
  std::string memory;          // the whole body, when `file` is not open
  sys::Fd file;                // the whole body from offset 0, when the body was too long for memory
  bool fileInFolder = false;   // `file` lies in the caller's folder, created with the caller's mode
  std::uint64_t size = 0;      // the body's length in bytes
};

struct SpoolError {
  bool bodyBroken;  // the client broke off or the transfer coding was broken; else `error` says why
  Error error;      // the spool file's failure when the body itself was sound
};

// Reads the body of `request` to its end. A body too long for memory is spooled into an anonymous
// file in `folder` created with `mode` (less the creation mask); when that folder does not exist or
// cannot hold such a file, into one in the temporary folder.
std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request, const std::string& folder, mode_t mode);

// Stores `body` as the file `path`, following a link there; a missing file is made with `mode`
// less the creation mask. A body spooled beside the target becomes that file by being linked there,
// so none of it is copied. Otherwise it is written over whatever the path names: an existing file
// keeps its identity, mode, owner and other names, and its old content stays whole unless the new
// content has all the room it needs (see overwriteFile); a pipe nobody reads fails at once. The body
// is given up on return, so its spool file is gone before the reply.
std::expected<void, Error> storeBody(SpooledBody body, const std::string& path, mode_t mode);

}  // namespace kestrow::files
