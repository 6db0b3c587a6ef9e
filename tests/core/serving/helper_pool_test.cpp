// The shared helper pool: a request gets only helpers that are free now, started once and reused,
// fewer when the system has no thread to give; a crew waits for every job it handed out.
#include "core/serving/helper_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrow {
namespace {

// Jobs that wait until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void awaitWaiting(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting >= count; });
  }
  void openUp() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(HelperPoolTest, LendsOnlyFreeHelpersAndStartsEachOnce) {
  int starts = 0;
  HelperPool pool(2, [&starts](std::function<void()> body) -> std::optional<std::thread> {
    ++starts;
    return startSystemThread(std::move(body));
  });
  Gate gate;
  {
    HelperCrew crew;
    EXPECT_EQ(crew.hire(pool, 3, [&] { gate.pass(); }), 2u);
    gate.awaitWaiting(2);
    HelperCrew late;
    EXPECT_EQ(late.hire(pool, 1, [] {}), 0u);  // both busy, and the pool is full
    gate.openUp();
    crew.join();
    EXPECT_EQ(gate.waiting, 2);
  }
  // Free again once their jobs are done: the same two, not new ones.
  std::atomic<int> ran{0};
  {
    HelperCrew crew;
    std::size_t taken = 0;
    // A helper counts as free only once it has let go of its last job.
    for (int i = 0; i < 200 && taken < 2; ++i) {
      taken += crew.hire(pool, 2 - taken, [&] { ++ran; });
      if (taken < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(taken, 2u);
  }
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(starts, 2);
}

TEST(HelperPoolTest, GivesWhatTheSystemCanStart) {
  struct Case {
    std::size_t size;
    int failFrom;  // the first start that fails
    std::size_t taken;
  };
  const Case cases[] = {{0, 1, 0}, {4, 1, 0}, {4, 2, 1}, {4, 4, 3}, {4, 9, 4}};
  for (const auto& c : cases) {
    int starts = 0;
    HelperPool pool(c.size, [&starts, &c](std::function<void()> body) -> std::optional<std::thread> {
      if (++starts >= c.failFrom) return std::nullopt;
      return startSystemThread(std::move(body));
    });
    std::atomic<int> ran{0};
    {
      HelperCrew crew;
      EXPECT_EQ(crew.hire(pool, 4, [&] { ++ran; }), c.taken) << c.size << " " << c.failFrom;
    }  // the crew waits for its jobs
    EXPECT_EQ(ran.load(), static_cast<int>(c.taken)) << c.size << " " << c.failFrom;
  }
}

}  // namespace
}  // namespace kestrow
