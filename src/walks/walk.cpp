#include "walks/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/os/sys.h"
#include "walks/parallel_walk.h"
#include "walks/walk_items.h"

namespace kestrow::walks {

namespace {

// A folder on the way from the root to the current item.
struct Frame {
  std::string prefix;      // what a child's name is appended to: the folder's clean path and "/"
  sys::Fd fd;              // open while within heldFolderLimit; children are then read relative to it
  sys::FolderNames names;  // sorted by bytes
  std::size_t next = 0;    // the next name to visit
};

class Walker {
 public:
  Walker(const VisitStep& visit, const WalkOptions& options) : visit_(visit), options_(options) {}

  Outcome run(std::string_view root) {
    const std::string rootPath(root);
    WalkItem item{.path = rootPath, .name = rootName(root)};
    if (auto ended = visitRootUnlessFolder(rootPath, item, visit_)) return *ended;

    frames_.emplace_back();
    auto names = load(frames_[0], -1, nullptr, rootPath, O_RDONLY | O_DIRECTORY, !hasParentElement(root));
    if (!names) item.error = &names.error();
    Outcome outcome = visit_(item);
    if (item.error || outcome != Outcome::proceed) return outcome;
    frames_[0].prefix = paths::childPrefix(paths::clean(root));
    depth_ = 1;

    while (depth_ > 0) {
      const std::size_t level = depth_ - 1;
      Frame& folder = frames_[level];
      if (folder.next == folder.names.names.size()) {
        pop();
        continue;
      }
      const auto name = folder.names.names[folder.next++];
      childPath_.assign(folder.prefix).append(folder.names.view(name));
      if (options_.abandoned && ++items_ % abandonPollItems == 0 && options_.abandoned()) return Outcome::stop;
      outcome = visitChild(level, name);
      if (outcome == Outcome::stop) return outcome;
      if (outcome == Outcome::skip) {  // a non-folder's skip ends its folder's visit
        pop();
        if (depth_ == 0) return outcome;
      }
    }
    return Outcome::proceed;
  }

 private:
  // Visits the child `name` of the folder at `level`, whose path is in childPath_. Returns stop, a
  // non-folder's skip (which ends its folder's visit), or proceed.
  Outcome visitChild(std::size_t level, const sys::FolderNames::Name& name) {
    if (frames_.size() <= depth_) frames_.emplace_back();  // before any reference into frames_
    Frame& folder = frames_[level];
    const char* cName = folder.names.cString(name);
    WalkItem item{.path = childPath_, .name = folder.names.view(name)};

    // Read by full path, the item would be refused as too long; it is left out the same way when
    // read relative to its folder.
    if (childPath_.size() >= PATH_MAX) {
      return visitFailedChild(item, sysError("lstat", childPath_, ENAMETOOLONG), visit_);
    }

    item.isDir = name.type == DT_DIR;
    const bool needsMetadata = name.type == DT_UNKNOWN ||
                               (!item.isDir && (!options_.fileNeedsMetadata || options_.fileNeedsMetadata(item.name)));
    if (needsMetadata) {
      auto st = sys::lstatChild(folder.fd.get(), cName, childPath_);
      if (!st) return visitFailedChild(item, st.error(), visit_);
      fillMetadata(item, *st);
    }
    if (!item.isDir) return visit_(item);

    Frame& slot = frames_[depth_];
    auto names = load(slot, folder.fd.get(), cName, childPath_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, true);
    if (!names) item.error = &names.error();
    const Outcome outcome = visit_(item);
    if (item.error || outcome != Outcome::proceed) {
      release(slot);
      return outcome == Outcome::stop ? Outcome::stop : Outcome::proceed;
    }
    slot.prefix.assign(childPath_).push_back('/');
    slot.next = 0;
    ++depth_;
    return Outcome::proceed;
  }

  // Opens the folder (relative to `parentFd` when that is open, else by `path`), reads its names
  // into `slot` and sorts them. The folder stays open in the slot while fewer than
  // heldFolderLimit are held and `hold` allows it.
  std::expected<void, Error> load(Frame& slot, int parentFd, const char* name, const std::string& path, int flags,
                                  bool hold) {
    // The folders this walk holds must not change what it can read: when opening or reading a
    // folder finds no descriptor free (reading may need one of its own), let them go and retry.
    auto outOfDescriptors = [this](const Error& failure) {
      return (failure.code == EMFILE || failure.code == ENFILE) && held_ > 0;
    };
    auto fd = parentFd >= 0 ? sys::openAt(parentFd, name, path, flags) : sys::open(path, flags);
    if (!fd && outOfDescriptors(fd.error())) {
      releaseAll();
      fd = sys::open(path, flags);
    }
    if (!fd) {
      slot.names.clear();
      return std::unexpected(fd.error());
    }
    auto read = readSortedNames(fd->get(), path, slot.names);
    if (!read && outOfDescriptors(read.error())) {
      releaseAll();
      read = readSortedNames(fd->get(), path, slot.names);
    }
    if (!read) return read;
    if (hold && held_ < heldFolderLimit) {
      slot.fd = std::move(*fd);
      ++held_;
    }
    return {};
  }

  void release(Frame& frame) {
    if (frame.fd.valid()) {
      frame.fd = sys::Fd();
      --held_;
    }
  }

  void releaseAll() {
    for (std::size_t i = 0; i < frames_.size(); ++i) release(frames_[i]);
  }

  void pop() {
    release(frames_[--depth_]);
  }

  const VisitStep& visit_;
  const WalkOptions& options_;
  std::vector<Frame> frames_;  // [0, depth_) lead from the root to the current folder; the rest keep storage
  std::size_t depth_ = 0;
  std::size_t held_ = 0;
  std::uint64_t items_ = 0;
  std::string childPath_;
};

}  // namespace

Outcome walkSequential(std::string_view root, const VisitStep& visit, const WalkOptions& options) {
  Walker walker(visit, options);
  return walker.run(root);
}

Outcome walk(std::string_view root, const VisitStep& visit, const WalkOptions& options) {
  const std::size_t threads =
      options.threads != 0 ? options.threads : std::min(sys::usableProcessors(), maxWalkThreads);
  if (threads <= 1) return walkSequential(root, visit, options);
  return walkParallel(root, visit, options, threads);
}

}  // namespace kestrow::walks
