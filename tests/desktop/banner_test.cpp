// The banner's lines; that a standard output nobody reads stops nothing is seen from outside
// (tests/e2e/desktop_test.cpp).
#include "desktop/banner.h"

#include <gtest/gtest.h>

#include "support/expected_texts.h"

namespace kestrow::desktop {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

TEST(BannerTest, FirstAndLaterRunLines) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string platform = testing::runningPlatform();
  EXPECT_EQ(joined(bannerLines(token, true)), testing::bannerText(platform, token, true));
  EXPECT_EQ(joined(bannerLines(token, false)), testing::bannerText(platform, token, false));
  // Each element is one whole line.
  for (bool firstRun : {true, false}) {
    for (const auto& line : bannerLines(token, firstRun)) {
      EXPECT_TRUE(line.ends_with('\n') && line.find('\n') == line.size() - 1) << line;
    }
  }
  EXPECT_EQ(pairingUrl("a b#c"), "https://kestrow.example/app/kestrow#qtb-agent=a b#c");
}

}  // namespace
}  // namespace kestrow::desktop
