#include "core/serving/request_body.h"

#include <string>

#include "build_config.h"
#include "core/json/json_body.h"
#include "core/serving/json_reply.h"

namespace kestrow {

DecodedBody readPathBody(http::Request& request) {
  std::string text;
  constexpr std::size_t step = 16 * 1024;
  // Each scan starts again from the first byte. Past this size a step is filled before the next
  // scan, so a body arriving in many small pieces does not cost a scan per piece.
  constexpr std::size_t scanEveryPieceUpTo = 64 * 1024;
  for (;;) {
    std::size_t had = text.size();
    text.resize(had + step);
    std::size_t filled = 0;
    bool atEnd = false;
    do {
      auto n = request.readBody(text.data() + had + filled, step - filled);
      if (!n) return {BodyOutcome::failed, {}};
      atEnd = *n == 0;
      filled += *n;
    } while (!atEnd && filled < step && had + filled > scanEveryPieceUpTo);
    text.resize(had + filled);
    auto scanned = json::scanFirstValue(text, atEnd);
    if (scanned.state == json::ScanState::invalid) return {BodyOutcome::failed, {}};
    if (scanned.state == json::ScanState::complete) {
      // The limit holds where the value ends, however the bytes happened to arrive.
      if (scanned.end > config::jsonBodyLimitBytes) return {BodyOutcome::tooLarge, {}};
      auto body = json::decodeScannedPathBody(std::string_view(text).substr(0, scanned.end));
      if (!body) return {BodyOutcome::failed, {}};
      return {BodyOutcome::decoded, std::move(*body)};
    }
    if (atEnd) return {BodyOutcome::failed, {}};
    // Past the limit, an unfinished value can only end beyond it.
    if (text.size() > config::jsonBodyLimitBytes) return {BodyOutcome::tooLarge, {}};
  }
}

void replyBodyTooLarge(http::Reply& reply) {
  reply.closeConnection();
  writeErr(reply, 413, "request body too large");
}

}  // namespace kestrow
