#include "core/unicode.h"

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

TEST(UnicodeTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(unicode::trimSpace("  \t\n0123456789abcdef\r\n"), "0123456789abcdef");
  EXPECT_EQ(unicode::trimSpace("\xc2\xa0x y\xe3\x80\x80\xc2\x85"), "x y");
  EXPECT_EQ(unicode::trimSpace("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero width space is not white space
  EXPECT_EQ(unicode::trimSpace(" \xff "), "\xff");
  EXPECT_EQ(unicode::trimSpace("   "), "");
}

}  // namespace
}  // namespace kestrow
