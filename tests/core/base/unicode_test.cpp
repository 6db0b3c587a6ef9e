#include "core/base/unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(UnicodeTest, LowerCasingIsSimpleAndPerCharacter) {
  EXPECT_EQ(unicode::toLower("Program Files (X86)"), "program files (x86)");
  EXPECT_EQ(unicode::toLower("\xc4\xb0"), "i");                     // U+0130 to a plain i
  EXPECT_EQ(unicode::toLower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(unicode::toLower("A\xffZ"), "a\xef\xbf\xbdz");           // bad byte as U+FFFD
  EXPECT_EQ(unicode::toLower("\xce\xa3"), "\xcf\x83");               // capital sigma to small sigma
}

TEST(UnicodeTest, LowerNfcBringsBothFormsOfANameTogether) {
  std::string longDecomposed, longComposed;
  for (int i = 0; i < 100; ++i) {  // past the first size of the per-thread buffer
    longDecomposed += "E\xcc\x81";
    longComposed += "\xc3\xa9";
  }
  const std::pair<std::string, std::string> cases[] = {
      {"Caf\xc3\xa9 Notes.TXT", "caf\xc3\xa9 notes.txt"},        // composed and ASCII: as toLower
      {"Cafe\xcc\x81", "caf\xc3\xa9"},                          // e + combining acute composes
      {"CAFE\xcc\x81", "caf\xc3\xa9"},                          // lowered, then composed
      {"a\xcc\x81\xcc\xa3", "\xe1\xba\xa1\xcc\x81"},             // marks put in canonical order first
      {"\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", "\xed\x95\x9c"},  // Hangul jamo to one syllable
      {"\xe2\x84\xab", "\xc3\xa5"},                              // angstrom sign to a with ring
      {"e\xcc\x81\xff", "\xc3\xa9\xef\xbf\xbd"},                  // a bad byte stays U+FFFD
      {"\xe6\x9d\xb1\xe4\xba\xac", "\xe6\x9d\xb1\xe4\xba\xac"},  // nothing to compose
      {longDecomposed, longComposed},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(unicode::toLowerNfc(name), expected) << name;
  std::string reused = "kept ";
  unicode::appendLowerNfc(reused, "E\xcc\x81t\xc3\xa9");
  EXPECT_EQ(reused, "kept \xc3\xa9t\xc3\xa9");
}

TEST(UnicodeTest, TextBelowCombiningMarksIsAlreadyNfc) {
  // appendLowerNfc leaves text alone when every character is below U+0300; that holds only if no
  // such character changes under NFC and no two of them compose.
  auto nfc = [](const std::string& text) {
    utf8proc_uint8_t* mapped = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
    std::string out = mapped ? reinterpret_cast<char*>(mapped) : "(failed)";
    std::free(mapped);
    return out;
  };
  for (char32_t first = 0x20; first < 0x300; ++first) {
    for (char32_t second = 0x20; second < 0x300; ++second) {
      std::string text;
      unicode::appendUtf8(text, first);
      unicode::appendUtf8(text, second);
      ASSERT_EQ(nfc(text), text) << std::hex << static_cast<unsigned>(first) << " " << static_cast<unsigned>(second);
    }
  }
}

TEST(UnicodeTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(unicode::trimSpace("  \t\n0123456789abcdef\r\n"), "0123456789abcdef");
  EXPECT_EQ(unicode::trimSpace("\xc2\xa0x y\xe3\x80\x80\xc2\x85"), "x y");
  EXPECT_EQ(unicode::trimSpace("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero width space is not white space
  EXPECT_EQ(unicode::trimSpace(" \xff "), "\xff");
  EXPECT_EQ(unicode::trimSpace("   "), "");
}

}  // namespace
}  // namespace kestrow
