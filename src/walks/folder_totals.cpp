#include "walks/folder_totals.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/os/sys.h"
#include "core/base/paths.h"
#include "walks/folder_source.h"
#include "walks/skip_set.h"
#include "walks/walk_paths.h"

namespace kestrow::walks {

namespace {

// Sizes are never negative, so a saturating sum is the same in any order.
void addSize(std::int64_t& sum, std::int64_t size) {
  if (__builtin_add_overflow(sum, size, &sum)) sum = std::numeric_limits<std::int64_t>::max();
}

void addTotals(SizeTotals& totals, const SizeTotals& share) {
  totals.dirs += share.dirs;
  totals.files += share.files;
  addSize(totals.size, share.size);
  totals.modified = std::max(totals.modified, share.modified);
}

// How long the calling thread waits between two polls for an abandoned walk.
constexpr auto abandonPollWait = std::chrono::milliseconds(10);

// Names summed between two looks at whether the walk has ended.
constexpr std::uint64_t namesBetweenChecks = 1024;

// A folder still to be summed: the path it is opened by, and what its children's names follow.
struct PendingFolder {
  std::string path;
  std::string prefix;
  int openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
};

class UnorderedSum {
 public:
  UnorderedSum(std::int64_t fileCap, bool skipSys, const std::function<bool()>& abandoned)
      : fileCap_(fileCap), skipSys_(skipSys), abandoned_(abandoned) {}

  std::optional<SizeTotals> run(std::string_view root, std::size_t threads) {
    const std::string rootPath(root);
    auto st = sys::lstat(rootPath);
    if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
    pending_.push_back({rootPath, paths::childPrefix(paths::clean(root)), O_RDONLY | O_DIRECTORY});

    // A client that has already gone is seen before any helper starts.
    if (abandoned_ && abandoned_()) return totals_;
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        helpers.emplace_back([this] { work(); });
      } catch (...) {
        end(helpers.empty());  // with no helper at all, the ordered walk answers
        break;
      }
    }
    if (!helpers.empty()) watch();
    for (auto& helper : helpers) helper.join();
    if (handBack_) return std::nullopt;
    return totals_;
  }

 private:
  // The calling thread's part: polls for an abandoned walk every abandonPollWait until the
  // helpers have ended the walk or the client has gone.
  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (workOrEnd_.wait_for(lock, abandonPollWait, [this] { return ended_; })) break;
      lock.unlock();
      const bool gone = abandoned_ && abandoned_();
      lock.lock();
      if (gone) {
        ended_ = true;
        workOrEnd_.notify_all();
        break;
      }
    }
  }

  // A helper's part: takes folders until none is left or the walk ends. What it sums is added
  // to the totals when it is done.
  void work() noexcept {
    SizeTotals mine;
    sys::FolderNames names;
    std::vector<PendingFolder> found;
    try {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (ended_) break;
        if (pending_.empty()) {
          if (busy_ == 0) {
            ended_ = true;
            workOrEnd_.notify_all();
            break;
          }
          workOrEnd_.wait(lock);
          continue;
        }
        PendingFolder folder = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
        lock.unlock();

        const std::int64_t filesBefore = mine.files;
        sumFolder(folder, mine, names, found);
        const std::int64_t added = mine.files - filesBefore;
        if (files_.fetch_add(added, std::memory_order_relaxed) + added > fileCap_) end(true);

        lock.lock();
        --busy_;
        for (auto& next : found) pending_.push_back(std::move(next));
        if (!found.empty()) workOrEnd_.notify_all();
        found.clear();
      }
      addTotals(totals_, mine);
    } catch (...) {
      end(true);  // a share that was not summed whole: the ordered walk answers
    }
  }

  // Lists the folder and sums its files into `totals`; its subfolders to be summed go to `found`.
  void sumFolder(const PendingFolder& folder, SizeTotals& totals, sys::FolderNames& names,
                 std::vector<PendingFolder>& found) {
    auto fd = sys::open(folder.path, folder.openFlags);
    if (fd) {
      auto read = sys::readFolderNames(fd->get(), folder.path, names);
      if (!read) {
        if (outOfDescriptors(read.error())) end(true);
        return;
      }
    } else {
      if (outOfDescriptors(fd.error())) end(true);
      return;  // a folder that cannot be listed is not counted
    }
    ++totals.dirs;
    std::size_t met = 0;
    for (const auto& name : names.names) {
      if (++met % namesBetweenChecks == 0 && hasEnded()) return;
      if (folder.prefix.size() + name.length >= PATH_MAX) continue;
      bool isDir = name.type == DT_DIR;
      if (!isDir) {
        const char* cName = names.cString(name);
        auto st = sys::lstatChild(fd->get(), cName, cName);
        if (!st) continue;
        isDir = sys::isOwnFolderByTypeOrMeta(name.type, *st);
        if (!isDir) {
          addFile(totals, static_cast<std::int64_t>(st->st_size), sys::modSeconds(*st));
          continue;
        }
      }
      const std::string_view view = names.view(name);
      if (skipSys_ && isSkippedFolder(view)) continue;
      PendingFolder& next = found.emplace_back();
      next.path.reserve(folder.prefix.size() + view.size());
      next.path.assign(folder.prefix).append(view);
      next.prefix.reserve(next.path.size() + 1);
      next.prefix.assign(next.path).push_back('/');
    }
  }

  bool hasEnded() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Ends the walk; `handBack` when the ordered walk must answer.
  void end(bool handBack) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    handBack_ = handBack_ || handBack;
    workOrEnd_.notify_all();
  }

  const std::int64_t fileCap_;
  const bool skipSys_;
  const std::function<bool()>& abandoned_;
  std::atomic<std::int64_t> files_{0};  // files summed by all threads, for the cap

  std::mutex mutex_;
  std::condition_variable workOrEnd_;
  std::vector<PendingFolder> pending_;  // a stack, so that the walk goes deep and it stays short
  std::size_t busy_ = 0;                // threads summing a folder they took
  bool ended_ = false;
  bool handBack_ = false;
  SizeTotals totals_;
};

}  // namespace

void addFile(SizeTotals& totals, std::int64_t size, std::int64_t modTime) {
  addSize(totals.size, size);
  ++totals.files;
  totals.modified = std::max(totals.modified, modTime);
}

std::optional<SizeTotals> sumTreeUnordered(std::string_view root, std::int64_t fileCap, bool skipSys,
                                           const std::function<bool()>& abandoned, std::size_t threads) {
  UnorderedSum sum(fileCap, skipSys, abandoned);
  return sum.run(root, std::max<std::size_t>(threads, 1));
}

}  // namespace kestrow::walks
