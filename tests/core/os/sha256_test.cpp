// The system's SHA-256 gives the published digests, whether the bytes come in one piece or in
// pieces cut anywhere, block boundaries included.
#include "core/os/sha256.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/ascii.h"

namespace kestrow::sys {
namespace {

// The hex digest of `pieces` given one after another to one hasher.
std::string digestOf(std::initializer_list<std::string_view> pieces) {
  auto hasher = Sha256::start();
  EXPECT_TRUE(hasher.has_value());
  if (!hasher) return {};
  for (std::string_view piece : pieces) hasher->update(piece.data(), piece.size());
  auto digest = hasher->finish();
  EXPECT_TRUE(digest.has_value());
  return digest ? ascii::hexEncode(*digest) : std::string();
}

TEST(Sha256, GivesThePublishedDigests) {
  const std::string million(1000000, 'a');
  const struct {
    std::string_view input;
    std::string_view digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(digestOf({c.input}), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, PiecesCutAnywhereGiveTheWholeTextsDigest) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string whole = digestOf({text});
  const std::string_view view = text;
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{55}, text.size()}) {
    EXPECT_EQ(digestOf({view.substr(0, cut), view.substr(cut)}), whole) << "cut at " << cut;
  }
  // 64-byte blocks: a piece ending one byte short of, at, and one past a block's end.
  const std::string block(200, 'x');
  const std::string_view bytes = block;
  EXPECT_EQ(digestOf({bytes.substr(0, 63), bytes.substr(63, 1), bytes.substr(64, 65), bytes.substr(129)}),
            digestOf({bytes}));
}

TEST(Sha256, HashersRunningAtOnceDoNotMix) {
  auto first = Sha256::start();
  auto second = Sha256::start();
  ASSERT_TRUE(first && second);
  first->update("ab", 2);
  second->update("xyz", 3);
  first->update("c", 1);
  auto one = first->finish();
  auto two = second->finish();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(ascii::hexEncode(*one), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ascii::hexEncode(*two), digestOf({"xyz"}));
}

}  // namespace
}  // namespace kestrow::sys
