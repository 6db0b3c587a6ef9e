// The detached starter: the body runs on a thread of its own with what it owns moved in, inside the
// fence, so that an exception from it is reported and ends that thread alone.
#include "core/base/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

namespace kestrow {
namespace {

TEST(ThreadStartTest, DetachedBodyRunsOnItsOwnThreadWithWhatItOwns) {
  std::atomic<bool> ran = false;
  std::atomic<bool> otherThread = false;
  auto owned = std::make_unique<int>(47600);
  const auto starter = std::this_thread::get_id();
  auto body = [owned = std::move(owned), &ran, &otherThread, starter] {
    otherThread = std::this_thread::get_id() != starter;
    ran = *owned == 47600;
  };
  EXPECT_FALSE(startDetached("test body", std::move(body), 1 << 20));
  EXPECT_TRUE(testing::eventually([&] { return ran.load(); }));
  EXPECT_TRUE(otherThread);
}

TEST(ThreadStartTest, AnExceptionFromTheBodyEndsThatThreadAlone) {
  std::atomic<bool> threw = false;
  std::atomic<bool> after = false;
  // Its line ("test thrower stopped: on purpose") goes to standard error.
  EXPECT_FALSE(startDetached("test thrower", [&threw] {
    threw = true;
    throw std::runtime_error("on purpose");
  }));
  EXPECT_TRUE(testing::eventually([&] { return threw.load(); }));
  EXPECT_FALSE(startDetached("test follower", [&after] { after = true; }));
  EXPECT_TRUE(testing::eventually([&] { return after.load(); }));
}

}  // namespace
}  // namespace kestrow
