#include "files/tree_removal.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "core/os/sys.h"

namespace kestrow::files {

namespace {

// Folder descriptors held open at once on the way down. A deeper walk closes the oldest ones and
// comes back to them through "..", checked against the device and file number it left.
constexpr std::size_t openFoldersKept = 64;

constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// One folder on the way down: its descriptor, what is left of its entries, and where it stands.
struct Frame {
  sys::Fd fd;
  std::string path;  // under the tree's root path
  std::string name;  // its entry in the folder above; empty for the root
  std::vector<sys::FolderEntry> entries;
  std::size_t next = 0;
  dev_t dev = 0;  // set when the descriptor is closed early
  ino_t ino = 0;
};

// The reasons for which an entry that may be a folder refuses to go as a non-folder.
bool mayBeFolder(int code) { return code == EISDIR || code == EPERM || code == EACCES; }

// Opening an item as a folder failed because it is not one (or is a link).
bool notAFolder(int code) { return code == ENOTDIR || code == ELOOP; }

// Removes everything in a tree whose root is already open as `root`. Every failure is passed to
// `note`; the root itself stays.
template <typename Note>
void removeContent(sys::Fd root, const std::string& rootPath, Note note) {
  std::vector<Frame> stack;
  auto enter = [&](sys::Fd fd, std::string path, std::string name) {
    auto entries = sys::readFolderEntries(fd.get(), path);
    if (!entries) note(entries.error());
    if (stack.size() >= openFoldersKept) {
      Frame& oldest = stack[stack.size() - openFoldersKept];
      if (auto st = sys::fstat(oldest.fd.get(), oldest.path)) {
        oldest.dev = st->st_dev;
        oldest.ino = st->st_ino;
        oldest.fd = sys::Fd();
      }
    }
    stack.push_back(Frame{std::move(fd), std::move(path), std::move(name),
                          entries ? std::move(*entries) : std::vector<sys::FolderEntry>{}, 0, 0, 0});
  };
  enter(std::move(root), rootPath, "");

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.entries.size()) {
      const std::string& name = top.entries[top.next++].name;
      std::string itemPath = top.path + "/" + name;
      auto unlinked = sys::unlinkAt(top.fd.get(), name.c_str(), itemPath, 0);
      if (unlinked || unlinked.error().code == ENOENT) continue;
      if (!mayBeFolder(unlinked.error().code)) {
        note(unlinked.error());
        continue;
      }
      auto folder = sys::openAt(top.fd.get(), name.c_str(), itemPath, folderOpenFlags);
      if (!folder) {
        int code = folder.error().code;
        if (code != ENOENT) note(notAFolder(code) ? unlinked.error() : folder.error());
        continue;
      }
      std::string entryName = name;
      enter(std::move(*folder), std::move(itemPath), std::move(entryName));
      continue;
    }

    // This folder's content is done: go back up and remove it as an empty folder.
    Frame done = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) return;
    Frame& parent = stack.back();
    if (!parent.fd.valid()) {
      auto back = sys::openAt(done.fd.get(), "..", parent.path, folderOpenFlags);
      if (!back) {
        note(back.error());
        return;
      }
      auto st = sys::fstat(back->get(), parent.path);
      if (!st) {
        note(st.error());
        return;
      }
      if (st->st_dev != parent.dev || st->st_ino != parent.ino) {
        // The folder was moved while its content was removed: it is no longer under the root.
        note(sysError("open", parent.path, ESTALE));
        return;
      }
      parent.fd = std::move(*back);
    }
    done.fd = sys::Fd();
    auto removed = sys::unlinkAt(parent.fd.get(), done.name.c_str(), done.path, AT_REMOVEDIR);
    if (!removed && removed.error().code != ENOENT) note(removed.error());
  }
}

}  // namespace

std::expected<void, Error> removeEntry(const std::string& path) {
  auto unlinked = sys::unlink(path);
  if (unlinked) return {};
  auto removed = sys::rmdir(path);
  if (removed) return {};
  return std::unexpected(removed.error().code != ENOTDIR ? removed.error() : unlinked.error());
}

std::expected<void, Error> removeTree(const std::string& path) {
  auto single = removeEntry(path);
  if (single || single.error().code == ENOENT) return {};

  auto root = sys::open(path, folderOpenFlags);
  if (!root) {
    int code = root.error().code;
    if (code == ENOENT) return {};
    return std::unexpected(notAFolder(code) ? single.error() : root.error());
  }
  std::optional<Error> first;
  removeContent(std::move(*root), path, [&](Error failure) {
    if (!first) first = std::move(failure);
  });

  auto removed = sys::rmdir(path);
  if (removed || removed.error().code == ENOENT) return {};
  return std::unexpected(first ? std::move(*first) : removed.error());
}

}  // namespace kestrow::files
