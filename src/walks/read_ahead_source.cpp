#include "walks/read_ahead_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrow::walks {

namespace read_ahead {

namespace {

// A task's progress. Whoever moves it from pending to running does it: a helper that took it from
// the queue, or the walking thread when it needs the result before any helper started it. A helper
// that cannot finish a task puts it back to pending, and the walking thread then does it itself.
enum TaskState : int { pending, running, done };

}  // namespace

// One folder of the tree, read ahead or being read. Its listing task opens it, reads and sorts its
// names and makes a Folder for each subfolder; its metadata tasks ("chunks") each read the metadata
// of namesPerTask of its names. What a task writes is read only once its state is done.
struct Folder {
  std::vector<std::uint32_t> place;  // name indices from the root: the folder's place in walk order
  std::string path;                  // its item path: the root as given, else the clean join
  std::size_t nameAt = 0;            // where its own name starts in `path`, below the root
  std::string prefix;                // what its children's names are appended to
  int openFlags = 0;
  bool readRelative = true;          // children's metadata is read relative to the open folder

  // The folder kept open after its listing, so that its further metadata tasks and its
  // subfolders' listings need no lookup by path; shared with the subfolders until they are
  // listed. Held only near the root (see heldFolderLimit); emptied when descriptors run out.
  std::shared_ptr<sys::Fd> dir;
  std::shared_ptr<sys::Fd> parentDir;  // the parent's `dir`, until this folder is listed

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
  // the walking thread once the task is done.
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
  FolderPool() { free_.reserve(keptRecords); }
  FolderPool(const FolderPool&) = delete;
  FolderPool& operator=(const FolderPool&) = delete;

  // A record as a new one is, returned here once its last owner lets go. The pool must outlive
  // every record it gave.
  std::shared_ptr<Folder> take() {
    std::unique_ptr<Folder> folder;
    {
      std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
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
    folder.openFlags = 0;
    folder.readRelative = true;
    folder.dir.reset();
    folder.parentDir.reset();
    folder.listing.store(pending, std::memory_order_relaxed);
    folder.listError.reset();
    folder.names.clear();
    folder.meta.clear();
    folder.chunkCount = 0;
    folder.cancelled = false;
    folder.listingReserved = false;
    folder.listingAhead = 0;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Folder>> free_;
  std::size_t keptBytes_ = 0;  // the footprint of the records in free_
};

// Fills in a new record for the subfolder `index` of the listed `parent`: its place, path and
// name in it, and how it is opened.
void describeSubfolder(Folder& sub, const Folder& parent, std::size_t index) {
  sub.place.assign(parent.place.begin(), parent.place.end());
  sub.place.push_back(static_cast<std::uint32_t>(index));
  sub.path.assign(parent.prefix).append(parent.names.view(parent.names.names[index]));
  sub.nameAt = parent.prefix.size();
  sub.prefix.assign(sub.path).push_back('/');
  sub.openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
}

namespace {

struct Task {
  std::shared_ptr<Folder> folder;
  std::uint32_t chunk = 0;
  bool listing = true;

  std::size_t placeSize() const { return folder->place.size() + (listing ? 0 : 1); }
  std::uint32_t placeAt(std::size_t i) const {
    return i < folder->place.size() ? folder->place[i] : static_cast<std::uint32_t>(chunk * namesPerTask);
  }
};

// True when the walking thread needs `a`'s result after `b`'s: places compare as paths in the tree,
// and a name's metadata comes before the listing of the folder that name is.
bool later(const Task& a, const Task& b) {
  const std::size_t common = std::min(a.placeSize(), b.placeSize());
  for (std::size_t i = 0; i < common; ++i) {
    if (a.placeAt(i) != b.placeAt(i)) return a.placeAt(i) > b.placeAt(i);
  }
  if (a.placeSize() != b.placeSize()) return a.placeSize() > b.placeSize();
  return a.listing && !b.listing;
}

}  // namespace

// The helpers and what they share with the walking thread: the queue of tasks, ordered by when the
// walk needs them, and the count of names read ahead and not handed over yet, which may not pass
// the window. Stopping and joining the helpers is its destructor's work.
class Helpers {
 public:
  // `closeHeldFolders` closes every folder the walk holds open; it is called on the walking thread
  // once the helpers have ended, when descriptors ran out.
  Helpers(const WalkOptions& options, std::size_t threads, FolderPool& pool, std::function<void()> closeHeldFolders)
      : options_(options),
        pool_(pool),
        closeHeldFolders_(std::move(closeHeldFolders)),
        threads_(threads),
        window_(namesAhead),
        resumeAt_(window_ - window_ / 4) {}
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  ~Helpers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  void startHelpers() {
    helpers_.reserve(threads_);
    for (std::size_t i = 0; i < threads_; ++i) {
      {
        std::lock_guard lock(mutex_);
        ++alive_;
      }
      try {
        helpers_.emplace_back([this] { helperLoop(); });
      } catch (...) {
        std::lock_guard lock(mutex_);
        --alive_;
        break;  // fewer helpers, or none: the walking thread reads what they do not
      }
    }
  }

  // Makes sure the folder is listed, listing it here when no helper has begun; then hands over the
  // listing.
  void settleListing(const std::shared_ptr<Folder>& folder) {
    settle(folder->listing, [&] { list(folder, true); });
    if (folder->listingReserved) handOver(folder->listingReserved, folder->listingAhead);
  }

  // The same for the metadata task `chunk` of a listed folder.
  void settleChunk(Folder& folder, std::size_t chunk) {
    settle(folder.chunks[chunk], [&] { readMetadata(folder, chunk, -1); });
    if (folder.chunkReserved[chunk]) handOver(folder.chunkReserved[chunk], chunkNames(folder, chunk));
  }

  // The walk will not enter this folder or what it has not visited of it: nothing more of it is read.
  void discard(Folder& folder) {
    std::lock_guard lock(mutex_);
    cancel(folder);
  }

 private:
  template <typename Run>
  void settle(std::atomic<int>& state, Run run) {
    for (;;) {
      int now = state.load(std::memory_order_acquire);
      if (now == done) return;
      if (now == pending) {
        if (state.compare_exchange_strong(now, running, std::memory_order_acquire)) return run();
        continue;
      }
      // A helper has it. Sleep until the helpers have a batch ready or have run out of work, so
      // that this thread wakes once for a batch of results rather than once for every folder.
      std::unique_lock lock(mutex_);
      ++waiting_;
      batchReady_.wait(lock, [&] { return state.load(std::memory_order_acquire) != running && batchReady(); });
      --waiting_;
    }
  }

  // Wakes the walking thread when it waits and the batch it waits for may be ready.
  void batchMayBeReady() {
    if (waiting_ > 0 && batchReady()) batchReady_.notify_one();
  }

  // Under the lock: whether the waiting walking thread has enough to go on with. A batch is far
  // smaller than the window, so that the first results come soon and the helpers keep reading
  // while the walking thread takes them.
  bool batchReady() const { return idle_ == alive_ || outstanding_ >= namesPerBatch || quiet_; }

  // Called on the walking thread for a task it found done. Only this thread clears a reservation,
  // which a helper set before the task was done, and the window is drained without the lock: the
  // helpers and this thread would otherwise take turns on it for every folder.
  void handOver(bool& reserved, std::size_t ahead) {
    if (!reserved) return;
    reserved = false;
    if (drain(ahead)) {
      std::lock_guard lock(mutex_);
      wakeHelpers();
    }
  }

  // Under the lock.
  void unreserve(std::size_t ahead) {
    if (drain(ahead)) wakeHelpers();
  }

  // Takes `ahead` names out of the window; true when that lets the helpers stopped by the window
  // resume. They resume only once it has drained by a quarter, so that they too wake for batches.
  bool drain(std::size_t ahead) {
    const std::size_t before = outstanding_.fetch_sub(ahead, std::memory_order_relaxed);
    return before > resumeAt_ && before - ahead <= resumeAt_;
  }

  // Under the lock.
  void wakeHelpers() {
    if (idle_ > 0) work_.notify_all();
  }

  // The names that the metadata task `chunk` covers.
  static std::size_t chunkNames(const Folder& folder, std::size_t chunk) {
    return std::min(namesPerTask, folder.names.names.size() - chunk * namesPerTask);
  }

  void cancel(Folder& folder) {
    folder.cancelled = true;
    if (folder.listingReserved) {
      folder.listingReserved = false;
      unreserve(folder.listingAhead);
    }
    if (folder.listing.load(std::memory_order_acquire) != done) return;
    for (std::size_t chunk = 0; chunk < folder.chunkCount; ++chunk) {
      if (folder.chunkReserved[chunk]) {
        folder.chunkReserved[chunk] = false;
        unreserve(chunkNames(folder, chunk));
      }
    }
    for (auto& [index, subfolder] : folder.subfolders) {
      if (subfolder) cancel(*subfolder);
    }
  }

  // Opens and lists the folder (state running), publishes the listing, then reads the metadata of
  // its first names while the folder is open. A helper that finds no descriptor left, or meets a
  // failure it cannot report (memory), gives back what it claimed and returns false; the walking
  // thread then does that work itself, after quieting the helpers when descriptors ran out, so
  // that it holds the only ones, as the single-threaded walk does when it tries again.
  bool list(const std::shared_ptr<Folder>& shared, bool walkingThread) {
    Folder& folder = *shared;
    std::optional<sys::Fd> open;
    try {
      const int parentFd = folder.parentDir ? folder.parentDir->get() : -1;
      auto fd = openAndReadNames(parentFd, folder.path.c_str() + folder.nameAt, folder.path, folder.openFlags, folder.names,
                           [&] {
                             if (!walkingThread) return false;
                             quietHelpers();
                             closeHeldFolders_();
                             return true;
                           });
      folder.parentDir.reset();
      if (!fd && !walkingThread && outOfDescriptors(fd.error())) {
        giveBack(folder.listing);
        return false;
      }
      if (!fd) {
        folder.listError = std::move(fd.error());
      } else {
        open = std::move(*fd);
        prepare(folder);
        // Most folders are leaves of one metadata task, read below while still open: only a folder
        // with more to read relative to it is held, and the others are closed here, not when the
        // walking thread leaves them.
        const bool moreToRead = !folder.subfolders.empty() || folder.chunkCount > 1;
        if (moreToRead && folder.readRelative && folder.place.size() < heldFolderLimit) {
          folder.dir = std::make_shared<sys::Fd>(std::move(*open));
          open.reset();
          for (auto& [index, subfolder] : folder.subfolders) subfolder->parentDir = folder.dir;
        }
      }
      publish(shared);
    } catch (...) {
      if (walkingThread) throw;
      giveBack(folder.listing);
      return false;
    }

    int first = pending;
    if (folder.chunkCount == 0 ||
        !folder.chunks[0].compare_exchange_strong(first, running, std::memory_order_acquire)) {
      return true;
    }
    try {
      readMetadata(folder, 0, open ? open->get() : -1);
      open.reset();
    } catch (...) {
      if (walkingThread) throw;
      giveBack(folder.chunks[0]);
      return false;
    }
    return true;
  }

  // Queues the listed folder's subfolders and its further metadata tasks, then marks it listed.
  void publish(const std::shared_ptr<Folder>& shared) {
    Folder& folder = *shared;
    {
      std::lock_guard lock(mutex_);
      if (folder.listingReserved) {
        folder.listingAhead += folder.names.names.size();
        outstanding_ += folder.names.names.size();
        batchMayBeReady();
      }
      if (!folder.cancelled && !quiet_) {
        for (auto& [index, subfolder] : folder.subfolders) push({subfolder, 0, true});
        for (std::size_t chunk = 1; chunk < folder.chunkCount; ++chunk) {
          if (folder.chunks[chunk].load(std::memory_order_relaxed) == pending) {
            push({shared, static_cast<std::uint32_t>(chunk), false});
          }
        }
      }
      folder.listing.store(done, std::memory_order_release);
    }
  }

  static void giveBack(std::atomic<int>& state) {
    state.store(pending, std::memory_order_release);
  }

  // Sizes the per-name records, marks done the metadata tasks that have nothing to read (names of
  // folders only), and makes a Folder for every subfolder that the walk will enter by name.
  void prepare(Folder& folder) {
    const auto& names = folder.names.names;
    folder.subfolders.clear();
    folder.meta.assign(names.size(), {});
    folder.chunkCount = (names.size() + namesPerTask - 1) / namesPerTask;
    if (folder.chunkCapacity < folder.chunkCount) {
      folder.chunks = std::make_unique<std::atomic<int>[]>(folder.chunkCount);
      folder.chunkReserved = std::make_unique<bool[]>(folder.chunkCount);
      folder.chunkCapacity = folder.chunkCount;
    }
    for (std::size_t chunk = 0; chunk < folder.chunkCount; ++chunk) {
      folder.chunks[chunk].store(pending, std::memory_order_relaxed);
      folder.chunkReserved[chunk] = false;
      const std::size_t end = std::min(names.size(), (chunk + 1) * namesPerTask);
      bool work = false;
      for (std::size_t i = chunk * namesPerTask; i < end && !work; ++i) {
        work = names[i].type != DT_DIR && fitsPath(folder, names[i]);
      }
      if (!work) folder.chunks[chunk].store(done, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].type != DT_DIR || !fitsPath(folder, names[i])) continue;
      auto sub = pool_.take();
      describeSubfolder(*sub, folder, i);
      folder.subfolders.emplace_back(static_cast<std::uint32_t>(i), std::move(sub));
    }
  }

  // Whether the child's path stays below the system's limit; a longer one is an error item that
  // the walking thread makes without reading anything.
  static bool fitsPath(const Folder& folder, const sys::FolderNames::Name& name) {
    return folder.prefix.size() + name.length < PATH_MAX;
  }

  // Reads the metadata the walk will need of the names of task `chunk` (state running): relative to
  // `dirFd`, or to the folder held or opened again, or by path when it does not open or must not
  // be used.
  void readMetadata(Folder& folder, std::size_t chunk, int dirFd) {
    sys::Fd reopened;
    if (dirFd < 0 && folder.dir) dirFd = folder.dir->get();
    bool reopenTried = dirFd >= 0 || !folder.readRelative;
    if (!folder.readRelative) dirFd = -1;
    const auto& names = folder.names.names;
    const std::size_t end = std::min(names.size(), (chunk + 1) * namesPerTask);
    std::string path;
    for (std::size_t i = chunk * namesPerTask; i < end; ++i) {
      const auto& name = names[i];
      if (name.type == DT_DIR || !fitsPath(folder, name)) continue;
      if (!metadataWanted(name.type, folder.names.view(name), options_)) continue;
      if (!reopenTried) {
        reopenTried = true;
        if (auto fd = sys::open(folder.path, folder.openFlags)) {
          reopened = std::move(*fd);
          dirFd = reopened.get();
        }
      }
      path.assign(folder.prefix).append(folder.names.view(name));
      folder.meta[i] = readNameMetadata(dirFd, folder.names.cString(name), name.type, path);
    }
    folder.chunks[chunk].store(done, std::memory_order_release);
  }

  void push(Task task) {
    queue_.push_back(std::move(task));
    std::push_heap(queue_.begin(), queue_.end(), later);
    if (idle_ > 0 && outstanding_ <= resumeAt_) work_.notify_one();
  }

  // Stops the helpers for the rest of the walk and waits until all have ended, so that none
  // holds a descriptor.
  void quietHelpers() {
    std::unique_lock lock(mutex_);
    quiet_ = true;
    queue_.clear();
    work_.notify_all();
    quietened_.wait(lock, [&] { return alive_ == 0; });
  }

  // A helper's whole life; nothing thrown may leave it, since that would end the process.
  void helperLoop() noexcept {
    try {
      std::unique_lock lock(mutex_);
      while (!stopping_ && !quiet_) {
        if (queue_.empty() || outstanding_ >= window_) {
          ++idle_;
          batchMayBeReady();
          work_.wait(lock);
          --idle_;
          continue;
        }
        std::pop_heap(queue_.begin(), queue_.end(), later);
        Task task = std::move(queue_.back());
        queue_.pop_back();
        Folder& folder = *task.folder;
        if (folder.cancelled) continue;
        std::atomic<int>& state = task.listing ? folder.listing : folder.chunks[task.chunk];
        int expected = pending;
        if (!state.compare_exchange_strong(expected, running, std::memory_order_acquire)) continue;
        if (task.listing) {
          folder.listingReserved = true;
          folder.listingAhead = 1;
          ++outstanding_;
        } else {
          folder.chunkReserved[task.chunk] = true;
          outstanding_ += chunkNames(folder, task.chunk);
        }
        batchMayBeReady();
        lock.unlock();
        const bool finished = runTask(task);
        task.folder.reset();  // a Folder's last owner frees it outside the lock
        lock.lock();
        if (!finished) {
          // The task went back to the walking thread: stop reading ahead for this walk.
          quiet_ = true;
          queue_.clear();
          work_.notify_all();
        }
      }
    } catch (...) {
      // Only the lock's own failures reach here; the walking thread reads whatever is left.
    }
    std::lock_guard lock(mutex_);
    --alive_;
    batchReady_.notify_one();
    quietened_.notify_all();
  }

  // Runs a claimed task; false when it gave work back (no descriptor left, or a failure thrown).
  bool runTask(const Task& task) noexcept {
    if (task.listing) return list(task.folder, false);
    try {
      readMetadata(*task.folder, task.chunk, -1);
      return true;
    } catch (...) {
      giveBack(task.folder->chunks[task.chunk]);
      return false;
    }
  }

  const WalkOptions& options_;
  FolderPool& pool_;
  const std::function<void()> closeHeldFolders_;
  const std::size_t threads_;
  const std::size_t window_;
  std::vector<std::thread> helpers_;

  std::mutex mutex_;
  std::condition_variable work_;       // tasks were queued, a reservation freed, or the walk ends
  std::condition_variable batchReady_;  // for the walking thread: see settle()
  std::condition_variable quietened_;   // a helper ended
  std::vector<Task> queue_;             // a heap; its top is the task the walk needs first
  // Names read ahead by helpers and not handed over: added to under the lock, drained by the
  // walking thread without it.
  std::atomic<std::size_t> outstanding_{0};
  const std::size_t resumeAt_;          // declared after window_, from which it is computed
  std::size_t alive_ = 0;               // helpers started and not ended
  std::size_t idle_ = 0;                // helpers waiting for work or for room in the window
  std::size_t waiting_ = 0;             // the walking thread waits in settle()
  bool stopping_ = false;
  bool quiet_ = false;
};

}  // namespace read_ahead

using read_ahead::Folder;

ReadAheadSource::ReadAheadSource(const WalkOptions& options, std::size_t threads)
    : pool_(std::make_unique<read_ahead::FolderPool>()),
      helpers_(std::make_unique<read_ahead::Helpers>(options, threads, *pool_, [this] { closeHeldFolders(); })) {}

ReadAheadSource::~ReadAheadSource() = default;

std::expected<void, Error> ReadAheadSource::listRoot(const std::string& path, std::string prefix, bool readRelative) {
  auto top = pool_->take();
  top->path = path;
  top->prefix = std::move(prefix);
  top->openFlags = O_RDONLY | O_DIRECTORY;
  top->readRelative = readRelative;
  helpers_->settleListing(top);
  frames_.clear();
  frames_.push_back({top});
  if (top->listError) return std::unexpected(*top->listError);
  return {};
}

void ReadAheadSource::startReadingAhead() { helpers_->startHelpers(); }

const sys::FolderNames& ReadAheadSource::names(std::size_t level) const { return frames_[level].folder->names; }

const std::string& ReadAheadSource::prefix(std::size_t level) const { return frames_[level].folder->prefix; }

NameMetadata ReadAheadSource::metadata(std::size_t level, std::size_t index, const std::string&) {
  Frame& frame = frames_[level];
  const std::size_t chunk = index / namesPerTask;
  if (chunk >= frame.readyChunks) {
    helpers_->settleChunk(*frame.folder, chunk);
    frame.readyChunks = chunk + 1;
  }
  return frame.folder->meta[index];
}

std::expected<void, Error> ReadAheadSource::listChild(std::size_t level, std::size_t index, const std::string&) {
  if (frames_.size() <= level + 1) frames_.emplace_back();  // before any reference into frames_
  std::shared_ptr<Folder> child = takeSubfolder(frames_[level], index);
  helpers_->settleListing(child);
  frames_[level + 1] = Frame{child};
  if (child->listError) return std::unexpected(*child->listError);
  return {};
}

void ReadAheadSource::leave(std::size_t level, bool cutShort) {
  Frame& frame = frames_[level];
  if (cutShort) helpers_->discard(*frame.folder);
  frame.folder.reset();
}

namespace {

void closeHeld(Folder& folder) {
  if (folder.dir) *folder.dir = sys::Fd();
  for (auto& [index, subfolder] : folder.subfolders) {
    if (subfolder) closeHeld(*subfolder);
  }
}

}  // namespace

void ReadAheadSource::closeHeldFolders() {
  for (Frame& frame : frames_) {
    if (frame.folder) closeHeld(*frame.folder);
  }
}

// The Folder read ahead for the subfolder `index`, or a new one for a name whose type the folder
// reading did not tell.
std::shared_ptr<Folder> ReadAheadSource::takeSubfolder(Frame& frame, std::size_t index) {
  auto& subfolders = frame.folder->subfolders;
  while (frame.nextSubfolder < subfolders.size() && subfolders[frame.nextSubfolder].first < index) {
    ++frame.nextSubfolder;
  }
  if (frame.nextSubfolder < subfolders.size() && subfolders[frame.nextSubfolder].first == index) {
    return std::move(subfolders[frame.nextSubfolder++].second);
  }
  auto child = pool_->take();
  read_ahead::describeSubfolder(*child, *frame.folder, index);
  child->parentDir = frame.folder->dir;
  return child;
}

}  // namespace kestrow::walks
