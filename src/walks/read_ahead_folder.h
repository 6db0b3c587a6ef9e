// The folder reading of the read-ahead walk, apart from its scheduling: the record of one folder
// read ahead (its listing, its names' metadata, its subfolders), the pool that reuses those records,
// and the steps that fill a record in. Each step works on one record, on whichever thread runs the
// task; read_ahead_source.cpp decides who runs which task and when.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/lock_rules.h"
#include "core/os/error.h"
#include "core/os/sys.h"
#include "walks/folder_source.h"
#include "walks/read_ahead_source.h"
#include "walks/walk.h"

namespace kestrow::walks::read_ahead {

// A task's progress. Whoever moves it from pending to running does it: a helper that took it from
// the queue, or the walking thread when it needs the result before any helper started it. A helper
// that cannot finish a task puts it back to pending, and the walking thread then does it itself.
enum TaskState : int { pending, running, done };

// One folder of the tree, read ahead or being read. Its listing task opens it, reads and sorts its
// names and makes a Folder for each subfolder; its metadata tasks ("chunks") each read the metadata
// of namesPerTask of its names. What a task writes is read only once its state is done.
struct Folder {
  std::vector<std::uint32_t> place;  // name indices from the root: the folder's place in walk order
  std::string path;                  // its item path: the root as given, else the clean join
  std::size_t nameAt = 0;            // where its own name starts in `path`, below the root
  std::string prefix;                // what its children's names are appended to
  sys::FinalLink finalLink = sys::FinalLink::refuse;
  bool readRelative = true;          // children's metadata is read relative to the open folder

  // The folder kept open after its listing, so that its further metadata tasks and its
  // subfolders' listings need no lookup by path; shared with the subfolders until they are
  // listed. Held only near the root (see heldFolderLimit); emptied when descriptors run out.
  std::shared_ptr<sys::Fd> dir;
  std::shared_ptr<sys::Fd> parentDir;  // the parent's `dir`, until this folder is listed
  // The identities of the folder and of its parent, kept where its subfolders, or it, are opened
  // by path: a folder opened by path must sit in the parent it was listed in, and one opened again
  // for its further metadata tasks must be the folder listed.
  std::optional<FolderId> id;
  std::optional<FolderId> parentId;

  std::atomic<int> listing{pending};
  std::optional<Error> listError;
  sys::FolderNames names;
  std::vector<NameMetadata> meta;              // one per name
  std::unique_ptr<std::atomic<int>[]> chunks;  // state of each metadata task
  std::size_t chunkCount = 0;
  std::size_t chunkCapacity = 0;  // of chunks and chunkReserved, kept when the record is reused
  // The subfolders that the names' own types announce, in name order; the walking thread takes
  // each out as it reaches it.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Folder>>> subfolders;

  // Under the scheduler's lock; the reservations are set only there, and read without it only by
  // the walking thread once the task is done. Not marked GUARDED_BY, which the checker could not
  // hold: the lock is a member of the scheduler (read_ahead_source.cpp), which a record names
  // nowhere; a record is filled in (prepareListed) before any helper can see it; and the walking
  // thread's reading once a task is done is ordered by the task's atomic state, not by the lock.
  bool cancelled = false;
  bool listingReserved = false;
  std::size_t listingAhead = 0;  // what a helper's listing counts in the window
  std::unique_ptr<bool[]> chunkReserved;
};

// Keeps the records of folders the walk is done with, so that the next folders reuse their storage
// (names, metadata, paths) instead of allocating it anew: a walk meets tens of thousands of small
// folders, and their records are made on one thread and let go on another.
class FolderPool {
 public:
  FolderPool() {
    MutexLock lock(mutex_);
    free_.reserve(keptRecords);
  }
  FolderPool(const FolderPool&) = delete;
  FolderPool& operator=(const FolderPool&) = delete;

  // A record as a new one is, returned here once its last owner lets go. The pool must outlive
  // every record it gave.
  std::shared_ptr<Folder> take() {
    std::unique_ptr<Folder> folder;
    {
      MutexLock lock(mutex_);
      if (!free_.empty()) {
        folder = std::move(free_.back());
        free_.pop_back();
        keptBytes_ -= footprint(*folder);
      }
    }
    if (!folder) folder = std::make_unique<Folder>();
    return std::shared_ptr<Folder>(folder.release(), [this](Folder* done) { giveBack(done); });
  }

 private:
  // The most records, and the most storage in them, kept for reuse. The helpers may read thousands
  // of small folders ahead of the walking thread, which then lets them all go in a burst.
  static constexpr std::size_t keptRecords = 8192;
  static constexpr std::size_t keptBytesLimit = 8 << 20;

  static std::size_t footprint(const Folder& folder) {
    return sizeof(Folder) + folder.place.capacity() * sizeof(std::uint32_t) + folder.path.capacity() +
           folder.prefix.capacity() + folder.names.bytes.capacity() +
           folder.names.names.capacity() * sizeof(sys::FolderNames::Name) +
           folder.meta.capacity() * sizeof(NameMetadata) + folder.subfolders.capacity() * sizeof(folder.subfolders[0]) +
           folder.chunkCapacity * (sizeof(std::atomic<int>) + sizeof(bool));
  }

  void giveBack(Folder* done) noexcept {
    std::unique_ptr<Folder> folder(done);
    // Subfolders go first, outside the lock, as they come back here too.
    folder->subfolders.clear();
    reset(*folder);
    const std::size_t bytes = footprint(*folder);
    MutexLock lock(mutex_);
    if (free_.size() < keptRecords && keptBytes_ + bytes <= keptBytesLimit) {
      free_.push_back(std::move(folder));
      keptBytes_ += bytes;
    }
  }

  static void reset(Folder& folder) {
    folder.place.clear();
    folder.path.clear();
    folder.nameAt = 0;
    folder.prefix.clear();
    folder.finalLink = sys::FinalLink::refuse;
    folder.readRelative = true;
    folder.dir.reset();
    folder.parentDir.reset();
    folder.id.reset();
    folder.parentId.reset();
    folder.listing.store(pending, std::memory_order_relaxed);
    folder.listError.reset();
    folder.names.clear();
    folder.meta.clear();
    folder.chunkCount = 0;
    folder.cancelled = false;
    folder.listingReserved = false;
    folder.listingAhead = 0;
  }

  Mutex mutex_;
  std::vector<std::unique_ptr<Folder>> free_ GUARDED_BY(mutex_);
  std::size_t keptBytes_ GUARDED_BY(mutex_) = 0;  // the footprint of the records in free_
};

// Fills in a new record for the subfolder `index` of the listed `parent`: its place, path and
// name in it, and how it is opened.
void describeSubfolder(Folder& sub, const Folder& parent, std::size_t index);

// Sizes the per-name records of a folder just listed, marks done the metadata tasks that have
// nothing to read (names of folders only), and makes a record for every subfolder that the walk
// will enter by name.
void prepareListed(Folder& folder, FolderPool& records);

// Whether the child's path stays below the system's limit; a longer one is an error item that
// the walking thread makes without reading anything.
bool fitsPath(const Folder& folder, const sys::FolderNames::Name& name);

// Reads the metadata the walk will need of the names of task `chunk` (state running) and marks the
// task done: relative to `dirFd`, or to the folder held or opened again, or by path when it must
// not be used (a root with ".." elements). A folder with a known identity that does not open again
// as itself fails its names with the reason, so that nothing is read where a link swapped in leads.
void readChunkMetadata(Folder& folder, std::size_t chunk, int dirFd, const WalkOptions& options);

// Closes the folder and those read ahead below it that are held open, keeping their identities so
// that their subfolders, opened by path from now on, are checked against them.
void closeHeld(Folder& folder);

}  // namespace kestrow::walks::read_ahead
