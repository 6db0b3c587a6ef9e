#include "desktop/xml_text.h"

#include "core/base/unicode.h"
#include "desktop/login_item.h"

namespace kestrow::desktop {

namespace {

// XML 1.0 admits tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and beyond.
bool xmlCanCarry(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::expected<std::string, Error> xmlText(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = unicode::sequenceLength(text, pos);
    std::size_t next = pos;
    if (length == 0 || !xmlCanCarry(unicode::decode(text, next))) return std::unexpected(unwritablePathError());
    switch (text[pos]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace kestrow::desktop
