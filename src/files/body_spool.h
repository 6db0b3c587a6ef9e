// Receiving a request body whole before anything is done with it, in bounded memory, and storing it
// as a file. A body shorter than the upload memory limit stays in memory, a longer one goes into a
// spool file on the target's volume (an anonymous file, or where the system has none a private file
// under a stand-in name), so that it can be put in place as it is and every byte is written once;
// only where no file can be made there, in the system's temporary folder. Unless it is put in
// place, the spool is gone once the body is, so a body that breaks off leaves nothing behind.
#pragma once


#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/http/http_message.h"
#include "core/os/error.h"
#include "core/os/sys.h"
#include "files/store_road.h"

namespace kestrow::files {

struct SpoolError {
  bool bodyBroken;  // the client broke off or the transfer coding was broken; else `error` says why
  Error error;      // the spool file's failure when the body itself was sound
};

class SpooledBody;

// The folder to spool a body for `path` in: the one where the path's last element is looked up, or
// where that does not exist yet, the nearest folder above it on the path that does. The missing
// folders will be made inside that one, on its volume, so the body can be put in place from there
// and nothing is made on disk before the body has arrived whole.
std::string spoolFolderFor(const std::string& path);

// Reads the body of `request` to its end. A body too long for memory is spooled into a folder file
// in `folder` that takes `mode` (less the creation mask) when put in place as a new file; when no
// file can be made there, into an anonymous file in the temporary folder. The stand-ins that
// crashed agents left in `folder` are removed then.
std::expected<SpooledBody, SpoolError> receiveBody(http::Request& request, const std::string& folder, sys::Permissions mode);

// Stores `body` as the file `path`, following a link there; a missing file is made with `mode`
// less the creation mask. The road is chooseRoad's: a new file is the body's own file put in place;
// whatever exists is opened for writing first, and what this account may not write is refused
// untouched; an existing file of the agent's own with one name is replaced by the body's file where
// that file can take exactly the old one's access (group, permission bits as a write leaves them,
// access control list, extended attributes; on macOS dates and flags) and the name still names the
// old file alone at the switch. Otherwise the body is written into whatever the path names: a
// regular file keeps its identity, mode, owner and other names, and is touched only once the free
// room holds the new content whole; a pipe nobody reads fails at once. Whatever fails, the target
// holds its old content or its new. The body is given up on return, so its spool file is gone before
// the reply.
std::expected<void, Error> storeBody(SpooledBody body, const std::string& path, sys::Permissions mode);

// A received body: only receiveBody makes one, and only storeBody uses its content.
class SpooledBody {
 public:
  // The body's length in bytes.
  std::uint64_t size() const { return size_; }

 private:
  friend std::expected<SpooledBody, SpoolError> receiveBody(http::Request&, const std::string&, sys::Permissions);
  friend std::expected<void, Error> storeBody(SpooledBody, const std::string&, sys::Permissions);

  enum class Replaced { yes, notTaken, nameMoved };

  std::expected<std::string, Error> openSpool(const std::string& folder, sys::Permissions mode);
  std::expected<void, Error> spoolBeside(const std::string& path, sys::Permissions mode);
  Replaced replace(const std::string& path, sys::Permissions mode, int oldFd, const sys::Metadata& old);
  std::expected<void, Error> writeInto(sys::Fd target, const sys::Metadata& meta, const std::string& path);
  std::expected<void, Error> writeInPlace(const std::string& path, sys::Permissions mode);
  std::expected<void, Error> putPiece(int fd, std::uint64_t offset, std::uint64_t count, std::string_view path);
  std::expected<void, Error> overwrite(int fd, std::uint64_t oldSize, std::string_view path);
  std::expected<void, Error> streamTo(int fd, std::string_view path) const;

  std::string memory_;          // the whole body, when `spool_.file` is not open
  sys::FolderFile spool_;       // the whole body from offset 0 in `spool_.file`, when too long for memory
  bool spoolInFolder_ = false;  // the spool lies on the target's volume, ready to be put in place
  bool releasing_ = true;       // the spool's blocks may still be given back as they are copied
  std::uint64_t size_ = 0;
};

}  // namespace kestrow::files
