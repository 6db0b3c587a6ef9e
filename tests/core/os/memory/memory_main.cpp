// The memory test build's main: every test starts on a fresh file system in memory, and ends with
// each descriptor it opened there closed.
#include <gtest/gtest.h>

#include "core/os/memory/memory_files.h"

namespace {

class FreshFileSystem : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { kestrow::sys::memory::reset(); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    EXPECT_EQ(kestrow::sys::memory::openDescriptors(), 0u) << test.name() << " left descriptors open";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFileSystem);
  return RUN_ALL_TESTS();
}
