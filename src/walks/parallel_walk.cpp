#include "walks/parallel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/os/sys.h"
#include "walks/walk_items.h"

namespace kestrow::walks {

namespace {

// A task's progress. Whoever moves it from pending to running does it: a helper that took it from
// the queue, or the walking thread when it needs the result before any helper started it. A helper
// that cannot finish a task puts it back to pending, and the walking thread then does it itself.
enum TaskState : int { pending, running, done };

// The metadata of one name, as a task read it.
struct NameMeta {
  enum Kind : std::uint8_t { unread, read, failed };
  Kind kind = unread;
  bool isDir = false;
  int error = 0;  // errno of the failed reading
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

// One folder of the tree, read ahead or being read. Its listing task opens it, reads and sorts its
// names and makes a Folder for each subfolder; its metadata tasks ("chunks") each read the metadata
// of namesPerTask of its names. What a task writes is read only once its state is done.
struct Folder {
  std::vector<std::uint32_t> place;  // name indices from the root: the folder's place in walk order
  std::string path;                  // its item path: the root as given, else the clean join
  std::string prefix;                // what its children's names are appended to
  int openFlags = 0;
  bool readRelative = true;          // children's metadata is read relative to the open folder

  std::atomic<int> listing{pending};
  std::optional<Error> listError;
  sys::FolderNames names;
  std::vector<NameMeta> meta;                  // one per name
  std::unique_ptr<std::atomic<int>[]> chunks;  // state of each metadata task
  std::size_t chunkCount = 0;
  // The subfolders that the names' own types announce, in name order; the walking thread takes
  // each out as it reaches it.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Folder>>> subfolders;

  // Under the scheduler's lock; the reservations are set only there, and read without it only by
  // the walking thread once the task is done.
  bool cancelled = false;
  bool listingReserved = false;
  std::unique_ptr<bool[]> chunkReserved;
};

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

bool outOfDescriptors(int code) { return code == EMFILE || code == ENFILE; }

// The helpers and what they share with the walking thread: the queue of tasks, ordered by when the
// walk needs them, and the count of results read ahead and not handed over yet, which may not pass
// the window. Stopping and joining the helpers is its destructor's work.
class ReadAhead {
 public:
  ReadAhead(const WalkOptions& options, std::size_t threads)
      : options_(options),
        threads_(threads),
        window_(threads * tasksAheadPerThread),
        resumeAt_(window_ - window_ / 4) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  ~ReadAhead() {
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
    if (folder->listingReserved) handOver(folder->listingReserved);
  }

  // The same for the metadata task `chunk` of a listed folder.
  void settleChunk(Folder& folder, std::size_t chunk) {
    settle(folder.chunks[chunk], [&] { readMetadata(folder, chunk, -1); });
    if (folder.chunkReserved[chunk]) handOver(folder.chunkReserved[chunk]);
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
      // A helper has it. Sleep until the helpers have filled the window or run out of work, so
      // that this thread wakes once for a batch of results rather than once for every folder.
      std::unique_lock lock(mutex_);
      ++waiting_;
      batchReady_.wait(lock, [&] {
        return state.load(std::memory_order_acquire) != running &&
               (idle_ == alive_ || outstanding_ >= window_ || quiet_);
      });
      --waiting_;
    }
  }

  // Wakes the walking thread when it waits and the batch it waits for may be ready.
  void batchMayBeReady() {
    if (waiting_ > 0 && (idle_ == alive_ || outstanding_ >= window_ || quiet_)) batchReady_.notify_one();
  }

  void handOver(bool& reserved) {
    std::lock_guard lock(mutex_);
    if (!reserved) return;
    reserved = false;
    unreserve();
  }

  // Helpers that the window stopped resume only once it has drained by a quarter, so that they
  // too wake for batches.
  void unreserve() {
    if (--outstanding_ == resumeAt_ && idle_ > 0) work_.notify_all();
  }

  void cancel(Folder& folder) {
    folder.cancelled = true;
    if (folder.listingReserved) {
      folder.listingReserved = false;
      unreserve();
    }
    if (folder.listing.load(std::memory_order_acquire) != done) return;
    for (std::size_t chunk = 0; chunk < folder.chunkCount; ++chunk) {
      if (folder.chunkReserved[chunk]) {
        folder.chunkReserved[chunk] = false;
        unreserve();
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
      auto fd = sys::open(folder.path, folder.openFlags);
      if (!fd && outOfDescriptors(fd.error().code)) {
        if (!walkingThread) {
          giveBack(folder.listing);
          return false;
        }
        quietHelpers();
        fd = sys::open(folder.path, folder.openFlags);
      }
      if (!fd) {
        folder.listError = fd.error();
      } else {
        // Reading may need a descriptor of its own (a folder stream on some systems), so running
        // out is handled here as for the open.
        auto read = readSortedNames(fd->get(), folder.path, folder.names);
        if (!read && outOfDescriptors(read.error().code)) {
          if (!walkingThread) {
            giveBack(folder.listing);
            return false;
          }
          quietHelpers();
          read = readSortedNames(fd->get(), folder.path, folder.names);
        }
        if (!read) folder.listError = read.error();
      }
      if (folder.listError) {
        folder.names.clear();
      } else {
        prepare(folder);
        open = std::move(*fd);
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
    folder.chunks = std::make_unique<std::atomic<int>[]>(folder.chunkCount);
    folder.chunkReserved = std::make_unique<bool[]>(folder.chunkCount);
    for (std::size_t chunk = 0; chunk < folder.chunkCount; ++chunk) {
      const std::size_t end = std::min(names.size(), (chunk + 1) * namesPerTask);
      bool work = false;
      for (std::size_t i = chunk * namesPerTask; i < end && !work; ++i) {
        work = names[i].type != DT_DIR && fitsPath(folder, names[i]);
      }
      if (!work) folder.chunks[chunk].store(done, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].type != DT_DIR || !fitsPath(folder, names[i])) continue;
      auto sub = std::make_shared<Folder>();
      sub->place.reserve(folder.place.size() + 1);
      sub->place = folder.place;
      sub->place.push_back(static_cast<std::uint32_t>(i));
      sub->path.reserve(folder.prefix.size() + names[i].length);
      sub->path.assign(folder.prefix).append(folder.names.view(names[i]));
      sub->prefix.assign(sub->path).push_back('/');
      sub->openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
      folder.subfolders.emplace_back(static_cast<std::uint32_t>(i), std::move(sub));
    }
  }

  // Whether the child's path stays below the system's limit; a longer one is an error item that
  // the walking thread makes without reading anything.
  static bool fitsPath(const Folder& folder, const sys::FolderNames::Name& name) {
    return folder.prefix.size() + name.length < PATH_MAX;
  }

  // Reads the metadata the walk will need of the names of task `chunk` (state running): relative to
  // `dirFd`, or to the folder opened again, or by path when it does not open or must not be used.
  void readMetadata(Folder& folder, std::size_t chunk, int dirFd) {
    sys::Fd reopened;
    bool reopenTried = dirFd >= 0 || !folder.readRelative;
    if (!folder.readRelative) dirFd = -1;
    const auto& names = folder.names.names;
    const std::size_t end = std::min(names.size(), (chunk + 1) * namesPerTask);
    std::string path;
    for (std::size_t i = chunk * namesPerTask; i < end; ++i) {
      const auto& name = names[i];
      if (name.type == DT_DIR || !fitsPath(folder, name)) continue;
      if (name.type != DT_UNKNOWN && options_.fileNeedsMetadata &&
          !options_.fileNeedsMetadata(folder.names.view(name))) {
        continue;
      }
      if (!reopenTried) {
        reopenTried = true;
        if (auto fd = sys::open(folder.path, folder.openFlags)) {
          reopened = std::move(*fd);
          dirFd = reopened.get();
        }
      }
      path.assign(folder.prefix).append(folder.names.view(name));
      auto st = sys::lstatChild(dirFd, folder.names.cString(name), path);
      NameMeta& meta = folder.meta[i];
      if (!st) {
        meta.kind = NameMeta::failed;
        meta.error = st.error().code;
        continue;
      }
      meta.kind = NameMeta::read;
      meta.isDir = S_ISDIR(st->st_mode);
      meta.size = static_cast<std::int64_t>(st->st_size);
      meta.modTime = sys::modSeconds(*st);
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
        (task.listing ? folder.listingReserved : folder.chunkReserved[task.chunk]) = true;
        ++outstanding_;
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
  const std::size_t threads_;
  const std::size_t window_;
  std::vector<std::thread> helpers_;

  std::mutex mutex_;
  std::condition_variable work_;       // tasks were queued, a reservation freed, or the walk ends
  std::condition_variable batchReady_;  // for the walking thread: see settle()
  std::condition_variable quietened_;   // a helper ended
  std::vector<Task> queue_;             // a heap; its top is the task the walk needs first
  std::size_t outstanding_ = 0;         // results read ahead by helpers and not handed over
  const std::size_t resumeAt_;          // declared after window_, from which it is computed
  std::size_t alive_ = 0;               // helpers started and not ended
  std::size_t idle_ = 0;                // helpers waiting for work or for room in the window
  std::size_t waiting_ = 0;             // the walking thread waits in settle()
  bool stopping_ = false;
  bool quiet_ = false;
};

// A folder on the way from the root to the current item.
struct Frame {
  std::shared_ptr<Folder> folder;
  std::size_t next = 0;           // the next name to visit
  std::size_t nextSubfolder = 0;  // the next of folder->subfolders to take
  std::size_t readyChunks = 0;    // metadata tasks known done, from the first
};

class ParallelWalker {
 public:
  ParallelWalker(const VisitStep& visit, const WalkOptions& options, std::size_t threads)
      : visit_(visit), options_(options), ahead_(options, threads) {}

  Outcome run(std::string_view root) {
    const std::string rootPath(root);
    WalkItem item{.path = rootPath, .name = rootName(root)};
    if (auto ended = visitRootUnlessFolder(rootPath, item, visit_)) return *ended;

    auto top = std::make_shared<Folder>();
    top->path = rootPath;
    top->prefix = paths::childPrefix(paths::clean(root));
    top->openFlags = O_RDONLY | O_DIRECTORY;
    top->readRelative = !hasParentElement(root);
    ahead_.settleListing(top);
    if (top->listError) item.error = &*top->listError;
    Outcome outcome = visit_(item);
    if (item.error || outcome != Outcome::proceed) return outcome;

    ahead_.startHelpers();
    frames_.push_back({std::move(top)});
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      const Folder& folder = *frame.folder;
      if (frame.next == folder.names.names.size()) {
        frames_.pop_back();
        continue;
      }
      const std::size_t index = frame.next++;
      childPath_.assign(folder.prefix).append(folder.names.view(folder.names.names[index]));
      if (options_.abandoned && ++items_ % abandonPollItems == 0 && options_.abandoned()) return Outcome::stop;
      outcome = visitChild(frames_.size() - 1, index);
      if (outcome == Outcome::stop) return outcome;
      if (outcome == Outcome::skip) {  // a non-folder's skip ends its folder's visit
        ahead_.discard(*frames_.back().folder);
        frames_.pop_back();
        if (frames_.empty()) return outcome;
      }
    }
    return Outcome::proceed;
  }

 private:
  // Visits the child `index` of the folder at `level`, whose path is in childPath_. Returns stop, a
  // non-folder's skip (which ends its folder's visit), or proceed; a folder to enter is pushed.
  Outcome visitChild(std::size_t level, std::size_t index) {
    Frame& frame = frames_[level];
    Folder& folder = *frame.folder;
    const auto& name = folder.names.names[index];
    WalkItem item{.path = childPath_, .name = folder.names.view(name)};

    // Read by full path, the item would be refused as too long; so is it here.
    if (childPath_.size() >= PATH_MAX) {
      return visitFailedChild(item, sysError("lstat", childPath_, ENAMETOOLONG), visit_);
    }

    item.isDir = name.type == DT_DIR;
    if (!item.isDir) {
      const std::size_t chunk = index / namesPerTask;
      if (chunk >= frame.readyChunks) {
        ahead_.settleChunk(folder, chunk);
        frame.readyChunks = chunk + 1;
      }
      const NameMeta& meta = folder.meta[index];
      if (meta.kind == NameMeta::failed) {
        return visitFailedChild(item, sysError("lstat", childPath_, meta.error), visit_);
      }
      if (meta.kind == NameMeta::read) {
        item.isDir = meta.isDir;
        item.hasMetadata = true;
        item.size = meta.size;
        item.modTime = meta.modTime;
      }
    }
    if (!item.isDir) return visit_(item);

    std::shared_ptr<Folder> child = takeSubfolder(frame, index);
    ahead_.settleListing(child);
    if (child->listError) item.error = &*child->listError;
    const Outcome outcome = visit_(item);
    if (item.error || outcome != Outcome::proceed) {
      ahead_.discard(*child);
      return outcome == Outcome::stop ? Outcome::stop : Outcome::proceed;
    }
    frames_.push_back({std::move(child)});  // `frame` and `folder` may move from here on
    return Outcome::proceed;
  }

  // The Folder read ahead for the subfolder `index`, or a new one for a name whose type the folder
  // reading did not tell.
  std::shared_ptr<Folder> takeSubfolder(Frame& frame, std::size_t index) {
    auto& subfolders = frame.folder->subfolders;
    while (frame.nextSubfolder < subfolders.size() && subfolders[frame.nextSubfolder].first < index) {
      ++frame.nextSubfolder;
    }
    if (frame.nextSubfolder < subfolders.size() && subfolders[frame.nextSubfolder].first == index) {
      return std::move(subfolders[frame.nextSubfolder++].second);
    }
    auto child = std::make_shared<Folder>();
    child->place = frame.folder->place;
    child->place.push_back(static_cast<std::uint32_t>(index));
    child->path = childPath_;
    child->prefix = childPath_ + "/";
    child->openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    return child;
  }

  const VisitStep& visit_;
  const WalkOptions& options_;
  std::vector<Frame> frames_;  // declared before ahead_, so that the helpers are joined first
  ReadAhead ahead_;
  std::uint64_t items_ = 0;
  std::string childPath_;
};

}  // namespace

Outcome walkParallel(std::string_view root, const VisitStep& visit, const WalkOptions& options,
                     std::size_t threads) {
  ParallelWalker walker(visit, options, threads);
  return walker.run(root);
}

}  // namespace kestrow::walks
