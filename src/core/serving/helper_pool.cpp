#include "core/serving/helper_pool.h"

#include <algorithm>
#include <utility>

#include "core/base/fence.h"
#include "core/os/sys.h"

namespace kestrow {

HelperPool::HelperPool(std::size_t size, StartThread start) : size_(size), start_(std::move(start)) {}

HelperPool::~HelperPool() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    ending_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  for (auto& thread : threads) thread.join();
}

std::size_t HelperPool::lend(std::size_t wanted, const std::function<void()>& job) {
  MutexLock lock(mutex_);
  std::size_t taken = 0;
  while (taken < wanted && !ending_) {
    if (free_ == 0) {
      // A new helper waits for this lock before it looks for a job.
      if (threads_.size() >= size_) break;
      auto thread = start_([this] { helperLoop(); });
      if (!thread) break;
      threads_.push_back(std::move(*thread));
      ++free_;
    }
    jobs_.push_back(job);
    --free_;
    ++taken;
  }
  if (taken > 0) work_.notify_all();
  return taken;
}

void HelperPool::helperLoop() noexcept {
  fenced("helper", [this] {
    MutexLock lock(mutex_);
    for (;;) {
      while (!ending_ && jobs_.empty()) lock.wait(work_);
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fenced("helper job", job);
      job = nullptr;  // what the job holds goes before the helper counts as free
      lock.lock();
      ++free_;
    }
  });
}

HelperCrew::HelperCrew() : count_(std::make_shared<Count>()) {}

HelperCrew::~HelperCrew() { join(); }

std::size_t HelperCrew::hire(HelperPool& pool, std::size_t wanted, std::function<void()> job) {
  if (wanted == 0) return 0;
  auto counted = [count = count_, job = std::move(job)] {
    fenced("helper job", job);
    {
      MutexLock lock(count->mutex);
      ++count->done;
    }
    count->finished.notify_all();
  };
  const std::size_t taken = pool.lend(wanted, counted);
  MutexLock lock(count_->mutex);
  count_->handedOut += taken;
  return taken;
}

void HelperCrew::join() {
  MutexLock lock(count_->mutex);
  while (count_->done < count_->handedOut) lock.wait(count_->finished);
}

HelperPool& processHelpers() {
  // Made once, on first use from any thread; left to the process's end on purpose.
  static HelperPool* const pool = new HelperPool(std::min<std::size_t>(sys::usableProcessors(), 8));
  return *pool;
}

}  // namespace kestrow
