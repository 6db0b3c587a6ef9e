// Walks in a process that has no descriptor to spare: a walk that cannot open its root or a folder
// waits for others to be freed and then answers in full, or fails with the reason; it never passes
// a tree it could not read for an empty or a smaller one.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/routes.h"
#include "support/files.h"
#include "support/http_harness.h"
#include "support/scratch_folder.h"
#include "spare_descriptors.h"
#include "walks/dirsize.h"
#include "walks/scan.h"
#include "walks/search.h"

namespace kestrow::walks {
namespace {

namespace fs = std::filesystem;

class ShortDescriptorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int d = 0; d < 40; ++d) {
      const std::string folder = root + "/d" + std::to_string(100 + d);
      fs::create_directories(folder + "/inner");
      for (int f = 0; f < 20; ++f) testing::writeFile(folder + "/f" + std::to_string(f), "12345");
      testing::writeFile(folder + "/inner/g", "1");
    }
  }

  // What each walk route finds, as one line; "failed: <reason>" when it could not go on.
  std::string walks(std::size_t threads) const {
    const ScanResult scan = scanTree(root, 1'000'000, true, {}, threads);
    const SearchResult search = searchTree(root, "f1", 1'000'000, 1'000'000, true, {}, threads);
    const SizeTotals size = sizeTree(root, 1'000'000, true, {}, threads);
    for (const auto* failure : {&scan.failure, &search.failure, &size.failure}) {
      if (*failure) return "failed: " + (*failure)->text();
    }
    return std::to_string(scan.files.count()) + " listed, " + std::to_string(search.files.count()) + " found, " +
           std::to_string(size.dirs) + " dirs " + std::to_string(size.files) + " files " + std::to_string(size.size) +
           " bytes";
  }

  testing::ScratchFolder scratch{"short-fds"};
  std::string root = scratch.path();
};

TEST_F(ShortDescriptorsTest, AWalkWaitsForADescriptorThatIsFreedMeanwhile) {
  const std::string whole = "840 listed, 440 found, 81 dirs 840 files 4040 bytes";
  for (std::size_t threads : {1, 8}) {
    ASSERT_EQ(walks(threads), whole) << threads;
    // Every descriptor is taken when the walks begin; another part of the process lets a few go
    // a moment later.
    std::vector<int> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(::dup(0));
    const std::string seen = testing::withSpareDescriptors(0, [&] {
      std::thread freeing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (int fd : taken) ::close(fd);
      });
      std::string result = walks(threads);
      freeing.join();
      return result;
    });
    EXPECT_EQ(seen, whole) << threads;
  }
}

TEST_F(ShortDescriptorsTest, AWalkThatNeverGetsOneFailsWithTheReason) {
  for (std::size_t threads : {1, 8}) {
    const std::string seen = testing::withSpareDescriptors(0, [&] { return walks(threads); });
    EXPECT_EQ(seen, "failed: open " + root + ": too many open files") << threads;
  }
  // Through the route: a 500 naming the reason, never a 200 with nothing found.
  Router table = buildRouteTable("0123456789abcdef0123456789abcdef");
  testing::InProcessServer agent([&](http::Request& request, http::Reply& reply) {
    testing::withSpareDescriptors(0, [&] { table.route(request, reply); });
  });
  // One connection for all three, so that no descriptor of this process is let go meanwhile.
  testing::Client client = agent.connect();
  for (const char* route : {"/scan?path=", "/search?q=f&path=", "/dirsize?path="}) {
    client.sendRaw(testing::request("GET", route + testing::encode(root), "0123456789abcdef0123456789abcdef"));
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << route;
    EXPECT_EQ(reply->status, 500) << route;
    EXPECT_EQ(reply->body.substr(0, 200), "{\"error\":\"open " + root + ": too many open files\"}\n") << route;
  }
}

}  // namespace
}  // namespace kestrow::walks
