// The page that forwards a first run's browser to the pairing URL, and its file address. What the
// opener is handed, and the page's mode, are seen from outside (tests/e2e/desktop_test.cpp).
#include "desktop/pairing_page.h"

#include <gtest/gtest.h>

namespace kestrow::desktop {
namespace {

TEST(PairingPageTest, ForwardsToTheUrlWithEveryMarkupCharacterEscaped) {
  EXPECT_EQ(pairingPageText("https://kestrow.example/app/kestrow#qtb-agent=0123456789abcdef"),
            "<!DOCTYPE html>\n"
            "<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">\n"
            "<meta http-equiv=\"refresh\" content=\"0;url=https://kestrow.example/app/kestrow#qtb-agent=0123456789abcdef\">\n"
            "<title>QTB Kestrow Local Agent</title></head>\n"
            "<body><script>location.replace(\"https://kestrow.example/app/kestrow#qtb-agent=0123456789abcdef\");</script>\n"
            "<p><a href=\"https://kestrow.example/app/kestrow#qtb-agent=0123456789abcdef\">Continue to pairing</a></p>"
            "</body></html>\n");
  // A token read from a file the user wrote may hold anything: it never ends the script or the attribute.
  std::string page = pairingPageText("https://kestrow.example/app/kestrow#qtb-agent=a\"</script><b>'&");
  EXPECT_NE(page.find("content=\"0;url=https://kestrow.example/app/kestrow#qtb-agent=a&quot;&lt;/script&gt;&lt;b&gt;&#39;&amp;\""),
            std::string::npos);
  EXPECT_NE(page.find("location.replace(\"https://kestrow.example/app/kestrow#qtb-agent=a\\\"\\u003c/script\\u003e\\u003cb\\u003e'\\u0026\")"),
            std::string::npos);
}

TEST(PairingPageTest, FileUrlEncodesAllButUnreservedCharactersAndSlashes) {
  EXPECT_EQ(fileUrl("/home/ann/.config/qtb-kestrow-agent/pair.html"),
            "file:///home/ann/.config/qtb-kestrow-agent/pair.html");
  EXPECT_EQ(fileUrl("/Users/ann/Library/Application Support/qtb-kestrow-agent/pair.html"),
            "file:///Users/ann/Library/Application%20Support/qtb-kestrow-agent/pair.html");
  EXPECT_EQ(fileUrl("/h/\xc3\xa9#?%"), "file:///h/%C3%A9%23%3F%25");
  EXPECT_EQ(fileUrl("C:/Users/Ana Lima/AppData/Roaming/qtb-kestrow-agent/pair.html"),
            "file:///C:/Users/Ana%20Lima/AppData/Roaming/qtb-kestrow-agent/pair.html");
}

}  // namespace
}  // namespace kestrow::desktop
