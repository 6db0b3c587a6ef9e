// What a request's head says about its framing and about the connection, noted field by field
// while the head is parsed, so that no rule needs a second pass over the fields: the rules that keep
// one request from being read as two, and whether the connection is kept after the request.
#pragma once

#include <boost/beast/http/field.hpp>
#include <optional>
#include <string_view>

namespace kestrow::http {

struct HeadFacts {
  int hosts = 0;
  int lengths = 0;
  bool lengthRefused = false;  // a Content-Length that is no length, or not the first one's text
  bool transferEncoding = false;
  int codings = 0;  // transfer codings over all Transfer-Encoding fields
  bool lastCodingChunked = false;
  bool close = false;      // "close" in a Connection field
  bool keepAlive = false;  // "keep-alive" in a Connection field
  bool expectSeen = false;
  bool expectsContinue = false;  // the first Expect field asks for "100-continue"
};

// Notes one field of the head. `name` is the parser's reading of the field's name; `firstLength`
// is the value of the first Content-Length field before this one, if any.
void noteField(HeadFacts& facts, boost::beast::http::field name, std::string_view value,
               std::string_view firstLength);

// The status to refuse the request with when its framing is ambiguous or unusable, or nothing
// when it may be served. `version` is 10 or 11.
std::optional<int> framingRefusal(const HeadFacts& facts, int version);

// Whether the connection may carry another request after this one. "close" in any Connection
// field ends it; HTTP/1.0 keeps it only when asked to, and never after a Transfer-Encoding, whose
// framing an HTTP/1.0 peer may not share.
bool keepsConnection(const HeadFacts& facts, int version);

}  // namespace kestrow::http
