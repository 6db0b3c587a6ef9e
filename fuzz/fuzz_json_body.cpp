// The JSON body decoder: any bytes, whole or arriving in two pieces, must give a verdict and never
// crash or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = kestrow::json::scanFirstValue(text, true);
  auto body = kestrow::json::decodePathBody(text);
  // A value the scan calls complete decodes to a verdict, and a decodable body was complete.
  if (body && whole.state != kestrow::json::ScanState::complete) __builtin_trap();
  if (size > 1) {
    auto prefix = kestrow::json::scanFirstValue(text.substr(0, size / 2), false);
    if (prefix.state == kestrow::json::ScanState::complete && whole.state == kestrow::json::ScanState::complete &&
        prefix.end != whole.end) {
      __builtin_trap();
    }
  }
  return 0;
}
