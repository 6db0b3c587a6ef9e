#include "walks/read_ahead_source.h"


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/serving/helper_pool.h"
#include "core/base/lock_rules.h"
#include "walks/read_ahead_folder.h"

namespace kestrow::walks {

namespace read_ahead {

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
  Helpers(const WalkOptions& options, std::size_t threads, FolderPool& records, std::function<void()> closeHeldFolders)
      : options_(options),
        records_(records),
        pool_(options.helpers ? *options.helpers : processHelpers()),
        closeHeldFolders_(std::move(closeHeldFolders)),
        threads_(threads),
        window_(namesAhead),
        resumeAt_(window_ - window_ / 4) {}
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  ~Helpers() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    crew_.join();
  }

  // Borrows up to `threads` free helpers of the pool; fewer, or none, when the pool is busy or
  // cannot start more: the walking thread reads what they do not.
  void startHelpers() {
    {
      MutexLock lock(mutex_);
      alive_ = threads_;  // counted before they run, since each takes itself off when it ends
    }
    const std::size_t taken = crew_.hire(pool_, threads_, [this] { helperLoop(); });
    MutexLock lock(mutex_);
    alive_ -= threads_ - taken;
    batchReady_.notify_one();
    quietened_.notify_all();
  }

  // Makes sure the folder is listed, listing it here when no helper has begun; then hands over the
  // listing.
  void settleListing(const std::shared_ptr<Folder>& folder) {
    settle(folder->listing, [&] { list(folder, true); });
    if (folder->listingReserved) handOver(folder->listingReserved, folder->listingAhead);
  }

  // The same for the metadata task `chunk` of a listed folder.
  void settleChunk(Folder& folder, std::size_t chunk) {
    settle(folder.chunks[chunk], [&] { readChunkMetadata(folder, chunk, -1, options_); });
    if (folder.chunkReserved[chunk]) handOver(folder.chunkReserved[chunk], chunkNames(folder, chunk));
  }

  // The walk will not enter this folder or what it has not visited of it: nothing more of it is read.
  void discard(Folder& folder) {
    MutexLock lock(mutex_);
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
      // A helper has it. Meanwhile this thread reads ahead too, taking what the walk needs next,
      // so that a walk keeps as many threads busy as it has processors, without one more that
      // sleeps and wakes. With nothing left to take, it sleeps until the helpers have a batch
      // ready or have run out of work, so that it wakes once for a batch of results rather than
      // once for every folder.
      MutexLock lock(mutex_);
      if (state.load(std::memory_order_acquire) != running) continue;
      Task task;
      if (claimNext(task)) {
        lock.unlock();
        finishTask(task);
        continue;
      }
      ++waiting_;
      while (state.load(std::memory_order_acquire) == running || !batchReady()) lock.wait(batchReady_);
      --waiting_;
    }
  }

  // Takes the queued task the walk needs first and marks it running, counting what it will read
  // in the window; false when there is none, or the window is full, or reading ahead stopped.
  bool claimNext(Task& task) REQUIRES(mutex_) {
    while (!stopping_ && !quiet_ && !queue_.empty() && outstanding_ < window_) {
      std::pop_heap(queue_.begin(), queue_.end(), later);
      task = std::move(queue_.back());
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
      return true;
    }
    task.folder.reset();
    return false;
  }

  // Runs a claimed task, outside the lock. One that could not be finished went back to the walking
  // thread: reading ahead stops for this walk.
  void finishTask(Task& task) EXCLUDES(mutex_) {
    const bool finished = runTask(task);
    task.folder.reset();  // a Folder's last owner frees it outside the lock
    if (finished) return;
    MutexLock lock(mutex_);
    quiet_ = true;
    queue_.clear();
    work_.notify_all();
  }

  // Wakes the walking thread when it waits and the batch it waits for may be ready.
  void batchMayBeReady() REQUIRES(mutex_) {
    if (waiting_ > 0 && batchReady()) batchReady_.notify_one();
  }

  // Under the lock: whether the waiting walking thread has enough to go on with. A batch is far
  // smaller than the window, so that the first results come soon and the helpers keep reading
  // while the walking thread takes them.
  bool batchReady() const REQUIRES(mutex_) { return idle_ == alive_ || outstanding_ >= namesPerBatch || quiet_; }

  // Called on the walking thread for a task it found done. Only this thread clears a reservation,
  // which a helper set before the task was done, and the window is drained without the lock: the
  // helpers and this thread would otherwise take turns on it for every folder.
  void handOver(bool& reserved, std::size_t ahead) {
    if (!reserved) return;
    reserved = false;
    if (drain(ahead)) {
      MutexLock lock(mutex_);
      wakeHelpers();
    }
  }

  void unreserve(std::size_t ahead) REQUIRES(mutex_) {
    if (drain(ahead)) wakeHelpers();
  }

  // Takes `ahead` names out of the window; true when that lets the helpers stopped by the window
  // resume. They resume only once it has drained by a quarter, so that they too wake for batches.
  bool drain(std::size_t ahead) {
    const std::size_t before = outstanding_.fetch_sub(ahead, std::memory_order_relaxed);
    return before > resumeAt_ && before - ahead <= resumeAt_;
  }

  void wakeHelpers() REQUIRES(mutex_) {
    if (idle_ > 0) work_.notify_all();
  }

  // The names that the metadata task `chunk` covers.
  static std::size_t chunkNames(const Folder& folder, std::size_t chunk) {
    return std::min(namesPerTask, folder.names.names.size() - chunk * namesPerTask);
  }

  void cancel(Folder& folder) REQUIRES(mutex_) {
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
      auto fd = openAndReadNames(parentFd, folder.path.c_str() + folder.nameAt, folder.path, folder.finalLink, folder.names,
                           [&] {
                             if (!walkingThread) return false;
                             quietHelpers();
                             closeHeldFolders_();
                             return true;
                           },
                           &folder.parentId);
      folder.parentDir.reset();
      if (!fd && !walkingThread && outOfDescriptors(fd.error())) {
        giveBack(folder.listing);
        return false;
      }
      if (!fd) {
        folder.listError = std::move(fd.error());
      } else {
        open = std::move(*fd);
        prepareListed(folder, records_);
        // Most folders are leaves of one metadata task, read below while still open: only a folder
        // with more to read relative to it is held, and the others are closed here, not when the
        // walking thread leaves them.
        const bool moreToRead = !folder.subfolders.empty() || folder.chunkCount > 1;
        if (moreToRead && folder.readRelative && folder.place.size() < heldFolderLimit) {
          folder.dir = std::make_shared<sys::Fd>(std::move(*open));
          open.reset();
          for (auto& [index, subfolder] : folder.subfolders) subfolder->parentDir = folder.dir;
        } else if (folder.readRelative && moreToRead) {
          // Its subfolders, and the folder itself for its further metadata tasks, are opened by
          // path, and checked against it.
          folder.id = folderId(open->get());
          for (auto& [index, subfolder] : folder.subfolders) subfolder->parentId = folder.id;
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
      readChunkMetadata(folder, 0, open ? open->get() : -1, options_);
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
      MutexLock lock(mutex_);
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

  void push(Task task) REQUIRES(mutex_) {
    queue_.push_back(std::move(task));
    std::push_heap(queue_.begin(), queue_.end(), later);
    if (idle_ > 0 && outstanding_ <= resumeAt_) work_.notify_one();
  }

  // Stops the helpers for the rest of the walk and waits until all have ended, so that none
  // holds a descriptor.
  void quietHelpers() {
    MutexLock lock(mutex_);
    quiet_ = true;
    queue_.clear();
    work_.notify_all();
    while (alive_ != 0) lock.wait(quietened_);
  }

  // A helper's whole life; nothing thrown may leave it, since that would end the process.
  void helperLoop() noexcept {
    try {
      MutexLock lock(mutex_);
      while (!stopping_ && !quiet_) {
        Task task;
        if (!claimNext(task)) {
          ++idle_;
          batchMayBeReady();
          lock.wait(work_);
          --idle_;
          continue;
        }
        lock.unlock();
        finishTask(task);
        lock.lock();
      }
    } catch (...) {
      // Only the lock's own failures reach here; the walking thread reads whatever is left.
    }
    MutexLock lock(mutex_);
    --alive_;
    batchReady_.notify_one();
    quietened_.notify_all();
  }

  // Runs a claimed task; false when it gave work back (no descriptor left, or a failure thrown).
  bool runTask(const Task& task) noexcept {
    if (task.listing) return list(task.folder, false);
    try {
      readChunkMetadata(*task.folder, task.chunk, -1, options_);
      return true;
    } catch (...) {
      giveBack(task.folder->chunks[task.chunk]);
      return false;
    }
  }

  const WalkOptions& options_;
  FolderPool& records_;
  HelperPool& pool_;
  const std::function<void()> closeHeldFolders_;
  const std::size_t threads_;
  const std::size_t window_;
  HelperCrew crew_;  // the borrowed helpers, each running helperLoop()

  Mutex mutex_;
  std::condition_variable work_;       // tasks were queued, a reservation freed, or the walk ends
  std::condition_variable batchReady_;  // for the walking thread: see settle()
  std::condition_variable quietened_;   // a helper ended
  std::vector<Task> queue_ GUARDED_BY(mutex_);  // a heap; its top is the task the walk needs first
  // Names read ahead by helpers and not handed over: added to under the lock, drained by the
  // walking thread without it.
  std::atomic<std::size_t> outstanding_{0};
  const std::size_t resumeAt_;          // declared after window_, from which it is computed
  std::size_t alive_ GUARDED_BY(mutex_) = 0;    // helpers started and not ended
  std::size_t idle_ GUARDED_BY(mutex_) = 0;     // helpers waiting for work or for room in the window
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;  // the walking thread waits in settle()
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool quiet_ GUARDED_BY(mutex_) = false;
};

}  // namespace read_ahead

using read_ahead::Folder;
using read_ahead::closeHeld;

ReadAheadSource::ReadAheadSource(const WalkOptions& options, std::size_t threads)
    : pool_(std::make_unique<read_ahead::FolderPool>()),
      helpers_(std::make_unique<read_ahead::Helpers>(options, threads, *pool_, [this] { closeHeldFolders(); })) {}

ReadAheadSource::~ReadAheadSource() = default;

std::expected<void, Error> ReadAheadSource::listRoot(const std::string& path, std::string prefix, bool readRelative) {
  auto top = pool_->take();
  top->path = path;
  top->prefix = std::move(prefix);
  top->finalLink = sys::FinalLink::follow;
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
  child->parentId = frame.folder->id;
  return child;
}

}  // namespace kestrow::walks
