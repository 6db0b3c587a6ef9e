// Each walk route stops once its client has gone, served in process: the client half-closes its
// connection right after the request, so the route sees it gone at its next check, yet can still
// read the reply, which tells how far the walk came.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/routes.h"
#include "support/files.h"
#include "support/http_harness.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

// The number after `"member":` in a JSON reply; -1 when the member is missing.
long long memberNumber(const std::string& body, const std::string& member) {
  std::string key = "\"";
  key.append(member).append("\":");
  std::size_t at = body.find(key);
  return at == std::string::npos ? -1 : std::stoll(body.substr(at + key.size(), 24));
}

TEST(AbandonedWalkTest, EveryWalkRouteStopsWhenItsClientLeaves) {
  // Far more files than a walk visits between two looks at its client (4,096).
  ScratchFolder tree("abandoned-walk");
  constexpr int folders = 4, filesPerFolder = 4000, files = folders * filesPerFolder;
  for (int folder = 0; folder < folders; ++folder) {
    char folderName[16];
    std::snprintf(folderName, sizeof folderName, "d%d", folder);
    const std::string path = tree.at(folderName);
    std::filesystem::create_directory(path);
    for (int file = 0; file < filesPerFolder; ++file) {
      char name[16];
      std::snprintf(name, sizeof name, "/f%05d", file);
      writeFile(path + name, "");
    }
  }
  Router table = buildRouteTable(token);
  InProcessServer agent([&](http::Request& request, http::Reply& reply) { table.route(request, reply); });

  // Each route with the member of its reply that counts the files it visited.
  const std::pair<std::string, std::string> cases[] = {
      {"/scan?limit=1000000&path=", "count"},
      {"/search?q=f&limit=1000000&path=", "scanned"},
      {"/dirsize?path=", "files"},
  };
  for (const auto& [route, counter] : cases) {
    Client client = agent.connect();
    client.sendRaw(request("GET", route + encode(tree.path()), token));
    client.finishSending();
    auto reply = client.readReply(false, 30000);
    ASSERT_TRUE(reply) << route;
    EXPECT_EQ(reply->status, 200) << route;
    const long long visited = memberNumber(reply->body, counter);
    EXPECT_GE(visited, 0) << route << reply->body.substr(0, 200);
    EXPECT_LT(visited, files) << route;
  }
}

}  // namespace
}  // namespace kestrow::testing
