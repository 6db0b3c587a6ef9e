// Private items on the POSIX systems: the owner's uid and the permission bits decide, and making an
// item private keeps its owner's bits alone.
#include "core/os/private_items.h"

namespace kestrow::sys {

std::expected<ItemReach, Error> reachOf(int, const Metadata& meta, std::string_view) {
  return rules::reachFromMode(meta.owner, meta.permissions, ownAccount());
}

std::expected<ItemReach, Error> reachOfPath(CallPath, const Metadata& meta) {
  return rules::reachFromMode(meta.owner, meta.permissions, ownAccount());
}

std::string ownAccountName() { return rules::accountName(ownAccount()); }

std::expected<void, Error> makePrivate(int fd, const Metadata& meta, std::string_view pathForErrors) {
  return changeMode(fd, rules::privateMode(meta.permissions), pathForErrors);
}

std::expected<void, Error> replacePrivateFile(CallPath path, std::string_view content) {
  return replaceFile(path, 0600, content);
}

}  // namespace kestrow::sys
