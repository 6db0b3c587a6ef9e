// Which mutex guards what, written so that clang checks it (-Wthread-safety, an error in the clang
// builds): members marked GUARDED_BY(m) may be touched only while `m` is held, functions marked
// REQUIRES(m) only be called so. Mutex and MutexLock carry the annotations, as the standard
// library's own types do not everywhere; other compilers see plain std::mutex and unique_lock.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KESTROW_LOCK_RULE(x) __attribute__((x))
#else
#define KESTROW_LOCK_RULE(x)
#endif

#define CAPABILITY(x) KESTROW_LOCK_RULE(capability(x))
#define SCOPED_CAPABILITY KESTROW_LOCK_RULE(scoped_lockable)
#define GUARDED_BY(x) KESTROW_LOCK_RULE(guarded_by(x))
#define REQUIRES(...) KESTROW_LOCK_RULE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KESTROW_LOCK_RULE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESTROW_LOCK_RULE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) KESTROW_LOCK_RULE(locks_excluded(__VA_ARGS__))

namespace kestrow {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, except while unlock()ed or waiting.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }
  // Lets go of the mutex until `changed` is notified (or wakes spuriously), then holds it again.
  // Callers test their condition in a loop around it, where the checker sees the mutex held.
  void wait(std::condition_variable& changed) { changed.wait(lock_); }
  template <class Duration>
  void waitFor(std::condition_variable& changed, Duration duration) {
    changed.wait_for(lock_, duration);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kestrow
