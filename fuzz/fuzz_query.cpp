// The query reader and percent decoding on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/http/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"path", "token", "limit", ""}) {
    auto value = kestrow::queryValue(text, name);
    if (value.size() > text.size()) __builtin_trap();
  }
  (void)kestrow::percentDecode(text, false);
  return 0;
}
