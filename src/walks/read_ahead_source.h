// The folder source whose folders are read ahead on helper threads. The walking thread gets every
// listing and every name's metadata as the single-threaded walk reads them on a tree that does not
// change meanwhile; helpers read folder names and metadata at most a bounded window ahead of it, so
// a walk that stops early leaves little work behind. When the walking thread must wait for a
// helper, it reads ahead as a helper would instead of sleeping. Every helper is joined when the
// source goes. Its calls are made from the walking thread alone.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/os/error.h"
#include "core/os/sys.h"
#include "walks/folder_source.h"
#include "walks/walk.h"

namespace kestrow::walks {

namespace read_ahead {
struct Folder;
class FolderPool;
class Helpers;
}  // namespace read_ahead

// Names whose metadata one helper task reads; a bigger folder is shared out among helpers.
inline constexpr std::size_t namesPerTask = 256;

// What the helpers may have read ahead of the walking thread and not yet handed over, in names: a
// folder's listing counts its names and one more, a metadata task the names it covers. It bounds
// both the memory read ahead (a few MiB) and the work left behind by a walk that stops early, and
// leaves the helpers room for thousands of small folders, so that they and the walking thread wake
// each other rarely.
inline constexpr std::size_t namesAhead = 1 << 16;

// How many names read ahead wake a walking thread that waits for the helpers.
inline constexpr std::size_t namesPerBatch = 2048;

class ReadAheadSource {
 public:
  // `threads` helper threads (at least 1) read ahead, beside the walking thread, once
  // startReadingAhead() is called.
  ReadAheadSource(const WalkOptions& options, std::size_t threads);
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;
  ~ReadAheadSource();

  std::expected<void, Error> listRoot(const std::string& path, std::string prefix, bool readRelative);
  void startReadingAhead();
  const sys::FolderNames& names(std::size_t level) const;
  const std::string& prefix(std::size_t level) const;
  NameMetadata metadata(std::size_t level, std::size_t index, const std::string& path);
  std::expected<void, Error> listChild(std::size_t level, std::size_t index, const std::string& path);
  void leave(std::size_t level, bool cutShort);

 private:
  // A folder on the way from the root to the current item.
  struct Frame {
    std::shared_ptr<read_ahead::Folder> folder;
    std::size_t nextSubfolder = 0;  // the next of folder->subfolders to take
    std::size_t readyChunks = 0;    // metadata tasks known done, from the first
  };

  std::shared_ptr<read_ahead::Folder> takeSubfolder(Frame& frame, std::size_t index);
  // Closes every folder held open for reading relative to it; called with the helpers ended.
  void closeHeldFolders();

  // Declared in this order so that the helpers are joined first and the pool goes last.
  std::unique_ptr<read_ahead::FolderPool> pool_;
  std::vector<Frame> frames_;
  std::unique_ptr<read_ahead::Helpers> helpers_;
};

}  // namespace kestrow::walks
