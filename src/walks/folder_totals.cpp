#include "walks/folder_totals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/lock_rules.h"
#include "core/os/sys.h"
#include "core/os/wire_paths.h"
#include "walks/folder_source.h"
#include "walks/walk_params.h"
#include "walks/walk.h"
#include "walks/walk_rules.h"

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
// Near the root it is opened relative to the folder it was listed in, which stays open until then;
// deeper, by path, and it must then sit in that folder (checkSitsIn), as in the ordered walk.
struct PendingFolder {
  std::string path;
  std::string prefix;
  std::size_t nameAt = 0;                  // where its own name starts in `path`
  std::size_t level = 0;                   // the root is 0
  std::shared_ptr<const sys::Fd> parent;   // open near the root
  std::optional<FolderId> parentId;        // deeper
  sys::FinalLink finalLink = sys::FinalLink::refuse;  // by path: the root alone may be a link
  bool readRelative = true;  // false for a root holding "..": its children are read by clean path
};

class UnorderedSum {
 public:
  UnorderedSum(std::int64_t fileCap, bool skipSys, const std::function<bool()>& abandoned)
      : fileCap_(fileCap), skipSys_(skipSys), abandoned_(abandoned) {}

  std::optional<SizeTotals> run(std::string_view root, std::size_t threads, HelperPool& pool) {
    const std::string rootPath(root);
    auto st = sys::lstat(rootPath);
    if (!st || st->kind != sys::ItemKind::folder) return std::nullopt;
    {
      MutexLock lock(mutex_);
      PendingFolder& top = pending_.emplace_back();
      top.path = rootPath;
      top.prefix = wire::childPrefix(wire::clean(root));
      top.finalLink = sys::FinalLink::follow;
      top.readRelative = !hasParentElement(root);
    }
    // A client that has already gone is seen before any helper starts.
    if (abandoned_ && abandoned_()) {
      SizeTotals none;
      none.abandoned = true;
      return none;
    }
    // Fewer helpers than asked still sum the whole tree: the shared stack holds every folder not
    // yet taken, whoever takes it. With none free, the ordered walk answers on this thread.
    HelperCrew crew;
    if (crew.hire(pool, threads, [this] { work(); }) == 0) return std::nullopt;
    watch();
    crew.join();
    MutexLock lock(mutex_);
    if (handBack_) return std::nullopt;
    return totals_;
  }

 private:
  // The calling thread's part: polls for an abandoned walk every abandonPollWait until the
  // helpers have ended the walk or the client has gone.
  void watch() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto nextPoll = std::chrono::steady_clock::now() + abandonPollWait;
    while (!ended_) {
      const auto now = std::chrono::steady_clock::now();
      if (now < nextPoll) {
        lock.waitFor(walkEnded_, nextPoll - now);
        continue;
      }
      // Asked under the lock, so that the answer and the walk's end are one step to the helpers: no
      // folder is taken between the poll that sees the client gone and the end. The question is a
      // look at the connection, which never waits.
      if (abandoned_ && abandoned_()) {
        totals_.abandoned = true;
        endWalk();
        break;
      }
      nextPoll = std::chrono::steady_clock::now() + abandonPollWait;
    }
  }

  // A helper's part: takes folders until none is left or the walk ends. It goes on with the last
  // subfolder it finds itself, as it would take that one first from the stack anyway, and shares
  // the others. What it sums is added to the totals when it is done.
  void work() noexcept EXCLUDES(mutex_) {
    SizeTotals mine;
    sys::FolderNames names;
    std::vector<PendingFolder> found;
    try {
      PendingFolder folder;
      bool holding = false;  // `folder` is one this thread found and goes on with
      MutexLock lock(mutex_);
      for (;;) {
        if (ended_) break;
        if (!holding) {
          if (pending_.empty()) {
            if (busy_ == 0) {
              endWalk();
              break;
            }
            ++idle_;
            lock.wait(work_);
            --idle_;
            continue;
          }
          folder = std::move(pending_.back());
          pending_.pop_back();
          ++busy_;
        }
        lock.unlock();

        const std::int64_t filesBefore = mine.files;
        sumFolder(folder, mine, names, found);
        const std::int64_t added = mine.files - filesBefore;
        if (files_.fetch_add(added, std::memory_order_relaxed) + added > fileCap_) end(true);
        holding = !found.empty();
        if (holding) {
          folder = std::move(found.back());
          found.pop_back();
        }

        lock.lock();
        if (!holding) --busy_;
        for (auto& next : found) pending_.push_back(std::move(next));
        if (!found.empty() && idle_ > 0) work_.notify_all();
        found.clear();
      }
      if (holding) --busy_;
      addTotals(totals_, mine);
    } catch (...) {
      end(true);  // a share that was not summed whole: the ordered walk answers
    }
  }

  // Lists the folder and sums its files into `totals`; its subfolders to be summed go to `found`.
  void sumFolder(const PendingFolder& folder, SizeTotals& totals, sys::FolderNames& names,
                 std::vector<PendingFolder>& found) {
    auto fd = folder.parent ? sys::openFolderAt(folder.parent->get(), folder.path.c_str() + folder.nameAt, folder.path)
                            : sys::openFolder(folder.path, folder.finalLink);
    if (fd && folder.parentId) {
      if (auto sits = checkSitsIn(fd->get(), folder.path, *folder.parentId); !sits) return;  // left out, as in order
    }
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
    // What the subfolders are opened relative to, or checked against.
    std::shared_ptr<const sys::Fd> shared;
    std::optional<FolderId> id;
    const bool holdForChildren = folder.readRelative && folder.level + 1 < heldFolderLimit;
    const int dirFd = fd->get();  // open for the whole loop: `fd` itself, or `shared` once it owns it
    std::string byPath;
    std::size_t met = 0;
    for (const auto& name : names.names) {
      if (++met % namesBetweenChecks == 0 && hasEnded()) return;
      if (!childPathFits(folder.prefix.size(), name.length)) continue;
      bool isDir = name.type == sys::EntryType::folder;
      if (auto facts = isDir ? std::nullopt : names.factsOf(name)) {
        isDir = sys::isOwnFolderByTypeOrFacts(name.type, *facts);
        if (!isDir) {
          addFile(totals, facts->size, facts->modSeconds);
          continue;
        }
      } else if (!isDir) {
        const char* cName = names.cString(name);
        if (!folder.readRelative) byPath.assign(folder.prefix).append(names.view(name));
        auto st = folder.readRelative ? sys::lstatChild(dirFd, cName, cName) : sys::lstat(byPath);
        if (!st) continue;
        isDir = sys::isOwnFolderByTypeOrMeta(name.type, *st);
        if (!isDir) {
          addFile(totals, st->size, st->modSeconds);
          continue;
        }
      }
      const std::string_view view = names.view(name);
      if (skipsFolder(skipSys_, walkRoutes.dirsize.root, false, view)) continue;
      if (holdForChildren && !shared) {
        shared = std::make_shared<const sys::Fd>(std::move(*fd));
      } else if (folder.readRelative && !holdForChildren && !id) {
        id = folderId(dirFd);
      }
      PendingFolder& next = found.emplace_back();
      next.path.reserve(folder.prefix.size() + view.size());
      next.path.assign(folder.prefix).append(view);
      next.prefix.reserve(next.path.size() + 1);
      next.prefix.assign(next.path).push_back('/');
      next.nameAt = folder.prefix.size();
      next.level = folder.level + 1;
      next.parent = shared;
      next.parentId = id;
    }
  }

  bool hasEnded() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return ended_;
  }

  // Ends the walk; `handBack` when the ordered walk must answer.
  void end(bool handBack) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    handBack_ = handBack_ || handBack;
    endWalk();
  }

  void endWalk() REQUIRES(mutex_) {
    ended_ = true;
    work_.notify_all();
    walkEnded_.notify_all();
  }

  const std::int64_t fileCap_;
  const bool skipSys_;
  const std::function<bool()>& abandoned_;
  std::atomic<std::int64_t> files_{0};  // files summed by all threads, for the cap

  Mutex mutex_;
  std::condition_variable work_;       // for helpers: folders were shared, or the walk ended
  std::condition_variable walkEnded_;  // for the calling thread's watch
  // A stack, so that the walk goes deep and it stays short.
  std::vector<PendingFolder> pending_ GUARDED_BY(mutex_);
  std::size_t busy_ GUARDED_BY(mutex_) = 0;  // threads summing a folder they took or found
  std::size_t idle_ GUARDED_BY(mutex_) = 0;  // threads waiting for a folder to be shared
  bool ended_ GUARDED_BY(mutex_) = false;
  bool handBack_ GUARDED_BY(mutex_) = false;
  SizeTotals totals_ GUARDED_BY(mutex_);
};

}  // namespace

void addFile(SizeTotals& totals, std::int64_t size, std::int64_t modTime) {
  addSize(totals.size, size);
  ++totals.files;
  totals.modified = std::max(totals.modified, modTime);
}

std::optional<SizeTotals> sumTreeUnordered(std::string_view root, std::int64_t fileCap, bool skipSys,
                                           const std::function<bool()>& abandoned, std::size_t threads,
                                           HelperPool* helpers) {
  UnorderedSum sum(fileCap, skipSys, abandoned);
  return sum.run(root, std::max<std::size_t>(threads, 1), helpers ? *helpers : processHelpers());
}

}  // namespace kestrow::walks
