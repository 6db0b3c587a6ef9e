// The folder source that reads on the walking thread: the single-threaded walk. It keeps the
// folders of the path from the root open, up to heldFolderLimit of them, so that their children
// are opened and their names' metadata read relative to them. Of the deeper folders it keeps one
// open, the one whose names it last read metadata of; another is opened again by path, and must be
// the folder listed there. Not for use from several threads.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>

#include "core/os/error.h"
#include "core/os/sys.h"
#include "walks/folder_source.h"
#include "walks/walk.h"

namespace kestrow::walks {

class InlineSource {
 public:
  explicit InlineSource(const WalkOptions& options) : options_(options) {}

  std::expected<void, Error> listRoot(const std::string& path, std::string prefix, bool readRelative);
  void startReadingAhead() {}
  const sys::FolderNames& names(std::size_t level) const { return folders_[level].names; }
  const std::string& prefix(std::size_t level) const { return folders_[level].prefix; }
  NameMetadata metadata(std::size_t level, std::size_t index, const std::string& path);
  std::expected<void, Error> listChild(std::size_t level, std::size_t index, const std::string& path);
  void leave(std::size_t level, bool cutShort);

 private:
  struct Folder {
    std::string path;        // as it was opened, with what it did with a link there
    sys::FinalLink finalLink = sys::FinalLink::refuse;
    std::string prefix;      // what a child's name is appended to: the folder's clean path and "/"
    sys::Fd fd;              // open while held; children are then read relative to it
    sys::FolderNames names;  // sorted by bytes
    // Its identity, kept once it is not held, so that a child opened by path, and the folder itself
    // opened again, are checked against it.
    std::optional<FolderId> id;
  };

  // Lists the folder at `level`, keeping it held while fewer than heldFolderLimit are and `hold`
  // allows it, else keeping its identity and it as the deeper folder kept open; a folder opened by
  // path must sit in `parent`.
  std::expected<void, Error> load(std::size_t level, int parentFd, const char* name, const std::string& path,
                                  sys::FinalLink finalLink, bool hold, const std::optional<FolderId>* parent);
  // Closes the folder if held; `keepId` when the walk will still open its children.
  void release(Folder& folder, bool keepId);
  // What the names of the folder at `level` are read relative to: the folder held, or the one deeper
  // folder kept open, opened again and checked when it is another; -1 when they are read by path
  // (a root with ".." elements). Fails when a deeper folder does not open again as itself.
  std::expected<int, Error> metadataFolder(std::size_t level);

  const WalkOptions& options_;
  // One per level reached so far, kept with their storage for the next folder at that level; a
  // deque, so that growing it moves no names that a visit step is looking at.
  std::deque<Folder> folders_;
  std::size_t held_ = 0;
  // The one folder below the held ones kept open, and its level: the last listed or opened again.
  sys::Fd deeper_;
  std::size_t deeperLevel_ = 0;
};

}  // namespace kestrow::walks
