// /hash of a file that reads for ever stops once its client has gone, served in process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/routes.h"
#include "support/http_harness.h"

namespace kestrow::testing {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

TEST(HashTest, AHashWhoseClientHasGoneStopsWithinASecond) {
  // A regular file of size 0 that reads for hundreds of GiB: a process's page map.
  const char* endless = "/proc/self/pagemap";
  if (::access(endless, R_OK) != 0) GTEST_SKIP() << "no " << endless << " here";
  Router table = buildRouteTable(token);
  auto agent = std::make_unique<InProcessServer>([&table](http::Request& request, http::Reply& reply) {
    table.route(request, reply);
  });
  {
    Client client = agent->connect();
    client.sendRaw(request("GET", std::string("/hash?path=") + endless, token));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto left = std::chrono::steady_clock::now();
  agent.reset();  // waits for the connection to end
  EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(1));
}

}  // namespace
}  // namespace kestrow::testing
