#include "core/http/request_head.h"

#include "core/base/ascii.h"

namespace kestrow::http {

namespace {

using boost::beast::http::field;

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!ascii::isDigit(c)) return false;
  }
  return true;
}

std::string_view trimOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `each` with every element of a comma-separated list, white space around it removed.
template <class Each>
void forEachListElement(std::string_view list, Each&& each) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view element = trimOws(list.substr(0, comma));
    if (!element.empty()) each(element);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

// A Content-Length beyond this would read as negative wherever a length is taken as signed.
bool exceedsSignedLength(std::string_view digits) {
  constexpr std::string_view largest = "9223372036854775807";
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest);
}

}  // namespace

void noteField(HeadFacts& facts, field name, std::string_view value, std::string_view firstLength) {
  switch (name) {
    case field::host:
      ++facts.hosts;
      break;
    case field::content_length:
      if (!allDigits(value) || exceedsSignedLength(value) || (facts.lengths > 0 && value != firstLength)) {
        facts.lengthRefused = true;
      }
      ++facts.lengths;
      break;
    case field::transfer_encoding:
      facts.transferEncoding = true;
      forEachListElement(value, [&](std::string_view coding) {
        ++facts.codings;
        facts.lastCodingChunked = ascii::equalsIgnoringCase(coding, "chunked");
      });
      break;
    case field::connection:
      forEachListElement(value, [&](std::string_view token) {
        if (ascii::equalsIgnoringCase(token, "close")) facts.close = true;
        if (ascii::equalsIgnoringCase(token, "keep-alive")) facts.keepAlive = true;
      });
      break;
    case field::expect:
      if (!facts.expectSeen) facts.expectsContinue = ascii::equalsIgnoringCase(value, "100-continue");
      facts.expectSeen = true;
      break;
    default:
      break;
  }
}

std::optional<int> framingRefusal(const HeadFacts& facts, int version) {
  if (facts.lengthRefused) return 400;
  if (facts.hosts > 1 || (version == 11 && facts.hosts == 0)) return 400;
  if (facts.transferEncoding) {
    if (facts.lengths > 0) return 400;
    if (facts.codings == 1 && facts.lastCodingChunked) return std::nullopt;
    // A final "chunked" after other codings is framing we understand but cannot decode.
    if (facts.codings > 1 && facts.lastCodingChunked) return 501;
    return 400;
  }
  return std::nullopt;
}

bool keepsConnection(const HeadFacts& facts, int version) {
  if (facts.close) return false;
  if (version == 10) return facts.keepAlive && !facts.transferEncoding;
  return true;
}

}  // namespace kestrow::http
