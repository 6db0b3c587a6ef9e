#include "files/tree_removal.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/os/sys.h"

namespace kestrow::files {

namespace {

// Folder descriptors held open at once on the way down. A deeper walk closes the oldest ones and
// comes back to them through "..", checked against the device and file number it left.
constexpr std::size_t openFoldersKept = 64;

// One folder on the way down: its descriptor, what is left of its entries, and its name. A path
// text is built only for a failure, from the names on the way down, so that a deep tree costs a name
// per level rather than a path per level.
struct Frame {
  sys::Fd fd;
  std::string name;  // its entry in the folder above; empty for the root
  std::vector<sys::FolderEntry> entries;
  std::size_t next = 0;
  sys::FileIdentity identity;  // set when the descriptor is closed early
};

// The reasons for which an entry that may be a folder refuses to go as a non-folder.
bool mayBeFolder(ErrorKind kind) { return kind == ErrorKind::isAFolder || kind == ErrorKind::permission; }

// Opening an item as a folder failed because it is not one (or is a link).
bool notAFolder(ErrorKind kind) { return kind == ErrorKind::notAFolder || kind == ErrorKind::isALink; }

// The path of the folder at `depth` of `stack` under the tree's root path, and of its entry `child`
// when one is given.
std::string pathOf(const std::string& rootPath, const std::vector<Frame>& stack, std::size_t depth,
                   std::string_view child = {}) {
  std::string path = rootPath;
  for (std::size_t i = 1; i <= depth; ++i) path.append("/").append(stack[i].name);
  if (!child.empty()) path.append("/").append(child);
  return path;
}

// Removes everything in a tree whose root is already open as `root`. Every failure is passed to
// `note`, naming the item by its path under `rootPath`; the root itself stays. System calls are
// given the item's name alone to put in a failure, which is then made to name the whole path.
template <typename Note>
void removeContent(sys::Fd root, const std::string& rootPath, Note note) {
  std::vector<Frame> stack;
  auto failedAt = [&](Error failure, std::string_view named, std::size_t depth, std::string_view child = {}) {
    if (failure.bySystem() && failure.paths.size() == 1 && failure.paths.front() == named) {
      failure.paths.front() = pathOf(rootPath, stack, depth, child);
    }
    note(std::move(failure));
  };
  auto enter = [&](sys::Fd fd, std::string name) {
    auto entries = sys::readFolderEntries(fd.get(), name);
    stack.push_back(Frame{std::move(fd), std::move(name),
                          entries ? std::move(*entries) : std::vector<sys::FolderEntry>{}, 0, {}});
    if (!entries) failedAt(entries.error(), stack.back().name, stack.size() - 1);
    if (stack.size() > openFoldersKept) {
      Frame& oldest = stack[stack.size() - 1 - openFoldersKept];
      if (auto st = sys::fstat(oldest.fd.get(), oldest.name)) {
        oldest.identity = st->identity;
        oldest.fd = sys::Fd();
      }
    }
  };
  enter(std::move(root), "");

  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t depth = stack.size() - 1;
    if (top.next < top.entries.size()) {
      const std::string& name = top.entries[top.next++].name;
      auto unlinked = sys::unlinkAt(top.fd.get(), name.c_str(), name);
      if (unlinked || unlinked.error().kind == ErrorKind::notFound) continue;
      if (!mayBeFolder(unlinked.error().kind)) {
        failedAt(unlinked.error(), name, depth, name);
        continue;
      }
      auto folder = sys::openFolderAt(top.fd.get(), name.c_str(), name);
      if (!folder) {
        const ErrorKind kind = folder.error().kind;
        if (kind != ErrorKind::notFound) failedAt(notAFolder(kind) ? unlinked.error() : folder.error(), name, depth, name);
        continue;
      }
      enter(std::move(*folder), name);
      continue;
    }

    // This folder's content is done: go back up and remove it as an empty folder.
    Frame done = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) return;
    Frame& parent = stack.back();
    const std::size_t parentDepth = stack.size() - 1;
    if (!parent.fd.valid()) {
      auto back = sys::openFolderAt(done.fd.get(), "..", parent.name);
      if (!back) return failedAt(back.error(), parent.name, parentDepth);
      auto st = sys::fstat(back->get(), parent.name);
      if (!st) return failedAt(st.error(), parent.name, parentDepth);
      if (st->identity != parent.identity) {
        // The folder was moved while its content was removed: it is no longer under the root.
        return note(sysError("open", pathOf(rootPath, stack, parentDepth), ErrorKind::moved));
      }
      parent.fd = std::move(*back);
    }
    done.fd = sys::Fd();
    auto removed = sys::rmdirAt(parent.fd.get(), done.name.c_str(), done.name);
    if (!removed && removed.error().kind != ErrorKind::notFound) failedAt(removed.error(), done.name, parentDepth, done.name);
  }
}

}  // namespace

std::expected<void, Error> removeEntry(const std::string& path) {
  auto unlinked = sys::unlink(path);
  if (unlinked) return {};
  auto removed = sys::rmdir(path);
  if (removed) return {};
  return std::unexpected(removed.error().kind != ErrorKind::notAFolder ? removed.error() : unlinked.error());
}

std::expected<void, Error> removeTree(const std::string& path) {
  auto single = removeEntry(path);
  if (single || single.error().kind == ErrorKind::notFound) return {};

  auto root = sys::openFolder(path, sys::FinalLink::refuse);
  if (!root) {
    const ErrorKind kind = root.error().kind;
    if (kind == ErrorKind::notFound) return {};
    return std::unexpected(notAFolder(kind) ? single.error() : root.error());
  }
  std::optional<Error> first;
  removeContent(std::move(*root), path, [&](Error failure) {
    if (!first) first = std::move(failure);
  });

  auto removed = sys::rmdir(path);
  if (removed || removed.error().kind == ErrorKind::notFound) return {};
  return std::unexpected(first ? std::move(*first) : removed.error());
}

}  // namespace kestrow::files
