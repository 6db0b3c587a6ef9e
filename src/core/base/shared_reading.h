// One costly reading at a time of something that changes (the kernel's text tables of sockets),
// shared by every caller that waits for it. A caller is answered only by a reading that started
// after its call began, so that what it gets shows everything that happened before the call (a
// connection accepted before its look-up is listed in the tables read for it); a caller that comes
// while a reading runs waits for the next, which then answers every caller that came meanwhile.
// However many callers come at once, one reading runs and each waits for at most two. Safe from any
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/base/lock_rules.h"

namespace kestrow {

template <typename Value>
class SharedReading {
 public:
  // Each reading calls `read`, on the thread of one of the callers waiting for it.
  explicit SharedReading(std::function<Value()> read) : read_(std::move(read)) {}
  SharedReading(const SharedReading&) = delete;
  SharedReading& operator=(const SharedReading&) = delete;

  // The value of a reading that started after this call began. What `read` throws reaches the
  // caller that ran it; the callers that waited for that reading start another.
  std::shared_ptr<const Value> fresh() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    // A reading that runs now started before this call: the next one is the first that may answer.
    const std::uint64_t wanted = started_ + 1;
    ++callers_;
    while (finished_ < wanted) {
      if (reading_) {
        lock.wait(changed_);
        continue;
      }
      reading_ = true;
      const std::uint64_t number = ++started_;
      lock.unlock();
      std::shared_ptr<const Value> value;
      try {
        value = std::make_shared<const Value>(read_());
      } catch (...) {
        lock.lock();
        reading_ = false;
        --callers_;
        changed_.notify_all();
        throw;
      }
      lock.lock();
      reading_ = false;
      finished_ = number;
      last_ = std::move(value);
      changed_.notify_all();
    }
    --callers_;
    return last_;
  }

  // How many callers are in fresh() now, waiting for a reading or running one.
  std::size_t callers() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return callers_;
  }

 private:
  const std::function<Value()> read_;
  Mutex mutex_;
  std::condition_variable changed_;     // a reading finished or failed
  bool reading_ GUARDED_BY(mutex_) = false;
  // Readings started, each numbered from 1 as it starts (a failed one's number is not used again).
  std::uint64_t started_ GUARDED_BY(mutex_) = 0;
  std::uint64_t finished_ GUARDED_BY(mutex_) = 0;  // the number of the last reading that finished
  std::shared_ptr<const Value> last_ GUARDED_BY(mutex_);  // that reading's value
  std::size_t callers_ GUARDED_BY(mutex_) = 0;  // in fresh() now
};

}  // namespace kestrow
