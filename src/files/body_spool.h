// Receiving a request body whole before anything is done with it, in bounded memory, and storing it
// as a file. A body shorter than the upload memory limit stays in memory, a longer one goes into a
// spool file. That file is made in the folder the caller names (an anonymous file, or where the
// system has none a private file under a temporary name), so that it can be linked there as it is
// and every byte is written once; when that folder is missing, in the system's temporary folder.
// Unless it is linked, the spool is gone once the body is, so a body that breaks off leaves nothing
// behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/http/http_message.h"
#include "core/os/error.h"
#include "core/os/sys.h"

namespace kestrow::files {

struct SpoolError {
  bool bodyBroken;  // the client broke off or the transfer coding was broken; else `error` says why
  Error error;      // the spool file's failure when the body itself was sound
};

class SpooledBody;

// Reads the body of `request` to its end. A body too long for memory is spooled into a folder file
// in `folder` that takes `mode` (less the creation mask) when linked; when that folder does not exist
// or cannot hold one, into an anonymous file in the temporary folder.
std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request, const std::string& folder, mode_t mode);

// Stores `body` as the file `path`, following a link there; a missing file is made with `mode`
// less the creation mask. A body spooled beside the target becomes that file by being linked there,
// so none of it is copied. Otherwise it is written over whatever the path names: an existing file
// keeps its identity, mode, owner and other names, and its old content stays whole unless the new
// content has all the room it needs; a pipe nobody reads fails at once. The body is given up on
// return, so its spool file is gone before the reply.
std::expected<void, Error> storeBody(SpooledBody body, const std::string& path, mode_t mode);

// A received body: only receiveBody makes one, and only storeBody uses its content.
class SpooledBody {
 public:
  // The body's length in bytes.
  std::uint64_t size() const { return size_; }

 private:
  friend std::expected<SpooledBody, SpoolError> receiveBody(http::Request&, const std::string&, mode_t);
  friend std::expected<void, Error> storeBody(SpooledBody, const std::string&, mode_t);

  std::expected<std::string, Error> openSpool(const std::string& folder, mode_t mode);
  std::expected<void, Error> putPiece(int fd, std::uint64_t offset, std::uint64_t count, std::string_view path);
  std::expected<void, Error> overwrite(int fd, std::uint64_t oldSize, std::string_view path);
  std::expected<void, Error> streamTo(int fd, std::string_view path) const;

  std::string memory_;          // the whole body, when `spool_.file` is not open
  sys::FolderFile spool_;       // the whole body from offset 0 in `spool_.file`, when too long for memory
  bool spoolInFolder_ = false;  // the spool lies in the caller's folder, ready to be linked there
  std::uint64_t size_ = 0;
};

}  // namespace kestrow::files
