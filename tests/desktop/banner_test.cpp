// The banner's lines, and that a closed standard output does not stop it.
#include "desktop/banner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "build_config.h"

namespace kestrow::desktop {
namespace {

TEST(BannerTest, FirstAndLaterRunLines) {
  const std::string rule(56, '=');
  const std::string token = "0123456789abcdef0123456789abcdef";
  std::vector<std::string> head = {
      rule + "\n",
      "  QTB Kestrow Local Agent  v1.0.2  (" + std::string(config::osName) + "/" + std::string(config::archName) +
          ")\n",
      rule + "\n",
      "  This lets your Quintabel Secure Kestrow browse this\n",
      "  computer's drives in the browser. Keep this window open\n",
      "  while you're using it.\n",
      "\n",
  };
  std::vector<std::string> tail = {
      "\n",
      "  Manual pairing code (only if asked):\n",
      "        " + token + "\n",
      "\n",
      "  Listening on http://127.0.0.1:47600 (this computer only).\n",
      rule + "\n",
  };
  auto first = head;
  first.push_back("  First run \xE2\x80\x94 opening your kestrow in the browser to pair\n");
  first.push_back("  automatically. If it doesn't open, go to:\n");
  first.push_back("    https://kestrow.example/app/kestrow#qtb-agent=" + token + "\n");
  first.insert(first.end(), tail.begin(), tail.end());
  auto later = head;
  later.push_back("  Already paired on this computer \xE2\x80\x94 just open your kestrow.\n");
  later.insert(later.end(), tail.begin(), tail.end());

  EXPECT_EQ(bannerLines(token, true), first);
  EXPECT_EQ(bannerLines(token, false), later);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(later.size(), 14u);
  EXPECT_EQ(pairingUrl("a b#c"), "https://kestrow.example/app/kestrow#qtb-agent=a b#c");
}

TEST(BannerTest, ClosedStandardOutputIsIgnored) {
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ::close(STDOUT_FILENO);
  banner("0123456789abcdef", true);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  SUCCEED();
}

}  // namespace
}  // namespace kestrow::desktop
