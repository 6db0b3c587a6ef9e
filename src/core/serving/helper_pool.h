// Helper threads shared by every request that shares out its work (the walks, large listings): one
// set for the process, started as they are first needed up to a size fixed when the pool is made,
// and kept. A request borrows only helpers that are free at that moment, so a job it hands out
// starts at once; when none is free or none can be started it gets fewer or none, and does the
// work on its own thread. Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/base/lock_rules.h"
#include "core/base/thread_start.h"

namespace kestrow {

class HelperPool {
 public:
  // At most `size` helpers, each started through `start` when first needed.
  explicit HelperPool(std::size_t size, StartThread start = startSystemThread);
  // Ends and joins every helper; no job may be running.
  ~HelperPool();
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // Hands `job` to up to `wanted` free helpers, starting helpers as needed while the pool is below
  // its size; each runs it once, with anything it throws stopped at the helper's outermost frame.
  // Returns how many took it: 0 when every helper is busy and no other can be started.
  std::size_t lend(std::size_t wanted, const std::function<void()>& job);

  std::size_t size() const { return size_; }

 private:
  void helperLoop() noexcept;

  const std::size_t size_;
  const StartThread start_;
  Mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);  // never more than the free helpers
  std::size_t free_ GUARDED_BY(mutex_) = 0;  // helpers started and not running a job
  bool ending_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
};

// Waits for the jobs that one piece of work handed to helpers of a pool.
class HelperCrew {
 public:
  HelperCrew();
  // Waits for every job handed out.
  ~HelperCrew();
  HelperCrew(const HelperCrew&) = delete;
  HelperCrew& operator=(const HelperCrew&) = delete;

  // Hands `job` to up to `wanted` free helpers of `pool`; returns how many took it.
  std::size_t hire(HelperPool& pool, std::size_t wanted, std::function<void()> job);
  // Waits until every job handed out so far has returned.
  void join();

 private:
  struct Count {
    Mutex mutex;
    std::condition_variable finished;
    std::size_t handedOut GUARDED_BY(mutex) = 0;
    std::size_t done GUARDED_BY(mutex) = 0;
  };
  std::shared_ptr<Count> count_;  // shared with the jobs, which may end after a wait has returned
};

// The process's own pool, sized to the processors this process may run on (at most 8); made when
// first asked for and never ended, so that no thread that still uses it outlives it.
HelperPool& processHelpers();

}  // namespace kestrow
