// One reading at a time, shared: counted through the reading it is given. Callers that come while a
// reading runs are all answered by the next one, never by the one that began before them; a caller
// alone gets a reading of its own; a failed reading leaves the next caller free to read.
#include "core/base/shared_reading.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace kestrow {
namespace {

// What a reading gives: its number, from 1, and the tick of the clock at its start.
struct Reading {
  int number;
  std::uint64_t startedAt;
};

// A reading that counts itself, stamps its start on a clock that callers stamp their calls on too,
// and holds until let go while `held`.
class CountedReading {
 public:
  Reading operator()() {
    const int number = ++readings_;
    const int running = ++running_;
    mostAtOnce_ = std::max(mostAtOnce_.load(), running);
    const std::uint64_t startedAt = ++clock_;
    {
      std::unique_lock lock(mutex_);
      letGo_.wait(lock, [&] { return !held_; });
    }
    --running_;
    return {number, startedAt};
  }
  std::uint64_t tick() { return ++clock_; }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    held_ = false;
    letGo_.notify_all();
  }
  int readings() const { return readings_; }
  int mostAtOnce() const { return mostAtOnce_; }

 private:
  std::atomic<int> readings_{0};
  std::atomic<int> running_{0};
  std::atomic<int> mostAtOnce_{0};
  std::atomic<std::uint64_t> clock_{0};
  std::mutex mutex_;
  std::condition_variable letGo_;
  bool held_ = false;
};

TEST(SharedReadingTest, CallersThatComeWhileAReadingRunsAreAllAnsweredByTheNextOne) {
  CountedReading counted;
  SharedReading<Reading> shared([&] { return counted(); });
  counted.hold();
  std::thread first([&] { EXPECT_EQ(shared.fresh()->number, 1); });
  ASSERT_TRUE(testing::eventually([&] { return counted.readings() == 1; }));

  constexpr int later = 12;
  std::vector<Reading> answers(later);
  std::vector<std::uint64_t> calledAt(later);
  std::vector<std::thread> callers;
  for (int i = 0; i < later; ++i) {
    callers.emplace_back([&, i] {
      calledAt[i] = counted.tick();
      answers[i] = *shared.fresh();
    });
  }
  ASSERT_TRUE(testing::eventually([&] { return shared.callers() == 1 + later; }));
  counted.letGo();
  first.join();
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(counted.readings(), 2);
  for (int i = 0; i < later; ++i) {
    EXPECT_EQ(answers[i].number, 2) << i;
    EXPECT_GT(answers[i].startedAt, calledAt[i]) << i;
  }
  EXPECT_EQ(shared.callers(), 0u);
}

TEST(SharedReadingTest, ACallerAloneGetsAReadingOfItsOwnEachTime) {
  CountedReading counted;
  SharedReading<Reading> shared([&] { return counted(); });
  for (int call = 1; call <= 3; ++call) EXPECT_EQ(shared.fresh()->number, call);
}

TEST(SharedReadingTest, ManyCallersShareReadingsOneAtATimeAndEachGetsOneThatStartedAfterItsCall) {
  CountedReading counted;
  SharedReading<Reading> shared([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return counted();
  });
  constexpr int threads = 16, calls = 40;
  std::atomic<int> stale{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&] {
      for (int call = 0; call < calls; ++call) {
        const std::uint64_t calledAt = counted.tick();
        if (shared.fresh()->startedAt < calledAt) ++stale;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(counted.mostAtOnce(), 1);
  EXPECT_LT(counted.readings(), threads * calls);
}

TEST(SharedReadingTest, AFailedReadingReachesItsCallerAndTheNextCallerReadsAgain) {
  int readings = 0;
  SharedReading<int> shared([&] {
    if (++readings == 1) throw std::runtime_error("table unreadable");
    return readings;
  });
  EXPECT_THROW(shared.fresh(), std::runtime_error);
  EXPECT_EQ(*shared.fresh(), 2);
  EXPECT_EQ(shared.callers(), 0u);
}

}  // namespace
}  // namespace kestrow
