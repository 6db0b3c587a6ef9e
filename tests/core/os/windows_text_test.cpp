// UTF-16 names read from Windows become UTF-8 with each unpaired surrogate as one U+FFFD, and a
// request's UTF-8 becomes UTF-16 only when it is well-formed: a bad sequence names no file.
#include "core/os/windows_text.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrow::sys::rules {
namespace {

struct Conversion {
  std::u16string utf16;
  std::string utf8;
};

TEST(WindowsText, ConvertsWellFormedTextBothWays) {
  const Conversion cases[] = {
      {u"", ""},
      {u"report.txt", "report.txt"},
      {u"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {u"\U0001F600.png", "\xF0\x9F\x98\x80.png"},  // a surrogate pair, D83D DE00
      {u"\uFFFF\uE000", "\xEF\xBF\xBF\xEE\x80\x80"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16);
  }
}

TEST(WindowsText, UnpairedSurrogatesBecomeOneReplacementEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Conversion cases[] = {
      {u"a\xD83D", "a" + fffd},                                   // high at the end
      {u"\xDE00z", fffd + "z"},                                   // low alone
      {u"\xD83Dz", fffd + "z"},                                   // high before a non-surrogate
      {u"\xD83D\xD83D\xDE00", fffd + "\xF0\x9F\x98\x80"},         // the second high pairs
      {u"\xDE00\xD83D", fffd + fffd},                             // low before high is no pair
  };
  for (const auto& c : cases) EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8);
}

TEST(WindowsText, MalformedUtf8NamesNothing) {
  for (std::string bad : {"\xC3", "x\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF", "\xE2\x82"}) {
    EXPECT_EQ(utf16FromUtf8(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kestrow::sys::rules
