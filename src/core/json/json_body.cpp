#include "core/json/json_body.h"

#include <string>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/unicode.h"

namespace kestrow::json {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Scans a string starting at its opening quote; on complete, `pos` ends past the closing quote.
ScanState scanString(std::string_view s, std::size_t& pos) {
  std::size_t i = pos + 1;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      pos = i + 1;
      return ScanState::complete;
    }
    if (c < 0x20) return ScanState::invalid;
    if (c == '\\') {
      if (i + 1 >= n) return ScanState::needMore;
      char e = s[i + 1];
      if (e == 'u') {
        for (std::size_t k = 0; k < 4; ++k) {
          if (i + 2 + k >= n) return ScanState::needMore;
          if (ascii::hexValue(s[i + 2 + k]) < 0) return ScanState::invalid;
        }
        i += 6;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return ScanState::invalid;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  return ScanState::needMore;
}

// Scans a number; `pos` ends past it. A number that reaches the end of the text may go on.
ScanState scanNumber(std::string_view s, std::size_t& pos, bool atEnd) {
  std::size_t i = pos;
  const std::size_t n = s.size();
  auto more = [&] { return atEnd ? ScanState::invalid : ScanState::needMore; };
  if (s[i] == '-') ++i;
  if (i >= n) return more();
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    while (i < n && isDigit(s[i])) ++i;
  } else {
    return ScanState::invalid;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n) return more();
    if (!isDigit(s[i])) return ScanState::invalid;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n) return more();
    if (!isDigit(s[i])) return ScanState::invalid;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i >= n && !atEnd) return ScanState::needMore;
  pos = i;
  return ScanState::complete;
}

ScanState scanLiteral(std::string_view s, std::size_t& pos) {
  std::string_view word = s[pos] == 't' ? "true" : s[pos] == 'f' ? "false" : "null";
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (pos + k >= s.size()) return ScanState::needMore;
    if (s[pos + k] != word[k]) return ScanState::invalid;
  }
  pos += word.size();
  return ScanState::complete;
}

}  // namespace

ValueScan scanFirstValue(std::string_view s, bool atEnd) {
  enum class Want { value, firstKeyOrEnd, key, colon, firstValueOrEnd, afterValue };
  std::vector<char> stack;  // 'o' for an object, 'a' for a list
  Want want = Want::value;
  std::size_t pos = 0;
  const std::size_t n = s.size();
  auto fail = [&](ScanState state) {
    if (state == ScanState::needMore && atEnd) state = ScanState::invalid;
    return ValueScan{state, 0};
  };
  for (;;) {
    if (want == Want::afterValue && stack.empty()) return ValueScan{ScanState::complete, pos};
    while (pos < n && isJsonSpace(s[pos])) ++pos;
    if (pos >= n) return fail(ScanState::needMore);
    char c = s[pos];
    switch (want) {
      case Want::value:
      case Want::firstValueOrEnd: {
        if (want == Want::firstValueOrEnd && c == ']') {
          stack.pop_back();
          ++pos;
          want = Want::afterValue;
          break;
        }
        ScanState state = ScanState::complete;
        if (c == '{' || c == '[') {
          if (stack.size() >= maxDepth) return fail(ScanState::invalid);
          stack.push_back(c == '{' ? 'o' : 'a');
          ++pos;
          want = c == '{' ? Want::firstKeyOrEnd : Want::firstValueOrEnd;
          break;
        }
        if (c == '"') {
          state = scanString(s, pos);
        } else if (c == 't' || c == 'f' || c == 'n') {
          state = scanLiteral(s, pos);
        } else if (c == '-' || isDigit(c)) {
          state = scanNumber(s, pos, atEnd);
        } else {
          state = ScanState::invalid;
        }
        if (state != ScanState::complete) return fail(state);
        want = Want::afterValue;
        break;
      }
      case Want::firstKeyOrEnd:
      case Want::key: {
        if (want == Want::firstKeyOrEnd && c == '}') {
          stack.pop_back();
          ++pos;
          want = Want::afterValue;
          break;
        }
        if (c != '"') return fail(ScanState::invalid);
        ScanState state = scanString(s, pos);
        if (state != ScanState::complete) return fail(state);
        want = Want::colon;
        break;
      }
      case Want::colon:
        if (c != ':') return fail(ScanState::invalid);
        ++pos;
        want = Want::value;
        break;
      case Want::afterValue:
        if (c == ',') {
          ++pos;
          want = stack.back() == 'o' ? Want::key : Want::value;
        } else if ((c == '}' && stack.back() == 'o') || (c == ']' && stack.back() == 'a')) {
          stack.pop_back();
          ++pos;
        } else {
          return fail(ScanState::invalid);
        }
        break;
    }
  }
}

namespace {

// Decodes a scanned string at `pos` (its opening quote) and moves `pos` past it.
std::string decodeString(std::string_view s, std::size_t& pos) {
  std::string out;
  std::size_t i = pos + 1;
  auto readHex4 = [&](std::size_t at) {
    char32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<char32_t>(ascii::hexValue(s[at + k]));
    return v;
  };
  while (s[i] != '"') {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      char e = s[i + 1];
      if (e != 'u') {
        switch (e) {
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          default: out.push_back(e); break;  // '"', '\\', '/'
        }
        i += 2;
        continue;
      }
      char32_t cp = readHex4(i + 2);
      i += 6;
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        // A high surrogate joins with a following \u low surrogate; anything else is U+FFFD.
        if (cp <= 0xDBFF && s[i] == '\\' && s[i + 1] == 'u') {
          char32_t low = readHex4(i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            unicode::appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            i += 6;
            continue;
          }
        }
        cp = unicode::replacementChar;
      }
      unicode::appendUtf8(out, cp);
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = unicode::sequenceLength(s, i);
    if (len == 0) {
      unicode::appendUtf8(out, unicode::replacementChar);
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  pos = i + 1;
  return out;
}

std::string* fieldFor(pathBody& body, std::string_view key) {
  if (key == "path") return &body.Path;
  if (key == "from") return &body.From;
  if (key == "to") return &body.To;
  // Case folding can only map ASCII letters and U+212A/U+017F onto these keys' letters, and those
  // two fold to "k" and "s", which none of the keys hold.
  if (ascii::equalsIgnoringCase(key, "path")) return &body.Path;
  if (ascii::equalsIgnoringCase(key, "from")) return &body.From;
  if (ascii::equalsIgnoringCase(key, "to")) return &body.To;
  return nullptr;
}

void skipSpace(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && isJsonSpace(s[pos])) ++pos;
}

// Moves `pos` past the value at it, which the scan has already found well-formed: only strings and
// the nesting need following, and a number or literal ends at the first byte that cannot be in it.
void skipScannedValue(std::string_view s, std::size_t& pos) {
  std::size_t depth = 0;
  do {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      while (s[pos] != '"') pos += s[pos] == '\\' ? 2 : 1;
      ++pos;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos;
    } else if (c == ',' || c == ':' || isJsonSpace(c)) {
      ++pos;
    } else {
      while (pos < s.size() && s[pos] != ',' && s[pos] != '}' && s[pos] != ']' && !isJsonSpace(s[pos])) ++pos;
    }
  } while (depth > 0);
}

}  // namespace

std::optional<pathBody> decodePathBody(std::string_view text) {
  ValueScan scanned = scanFirstValue(text, true);
  if (scanned.state != ScanState::complete) return std::nullopt;
  return decodeScannedPathBody(text.substr(0, scanned.end));
}

std::optional<pathBody> decodeScannedPathBody(std::string_view s) {
  pathBody body;
  std::size_t pos = 0;
  skipSpace(s, pos);
  if (s[pos] == 'n') return body;  // null
  if (s[pos] != '{') return std::nullopt;
  ++pos;
  bool failed = false;
  for (;;) {
    skipSpace(s, pos);
    if (s[pos] == '}') break;
    if (s[pos] == ',') {
      ++pos;
      skipSpace(s, pos);
    }
    std::string key = decodeString(s, pos);
    skipSpace(s, pos);
    ++pos;  // ':'
    skipSpace(s, pos);
    std::string* field = fieldFor(body, key);
    char c = s[pos];
    if (c == '"') {
      std::string value = decodeString(s, pos);
      if (field) *field = std::move(value);
      continue;
    }
    if (field && c != 'n') failed = true;
    skipScannedValue(s, pos);
  }
  if (failed) return std::nullopt;
  return body;
}

}  // namespace kestrow::json
