// The lexical path helpers on any bytes: cleaning is idempotent and never leaves "." or "..",
// doubled slashes or a trailing slash behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string cleaned = kestrow::paths::clean(text);
  if (kestrow::paths::clean(cleaned) != cleaned) __builtin_trap();
  if (cleaned.empty() || cleaned.find("//") != std::string::npos) __builtin_trap();
  if (cleaned.size() > 1 && cleaned.back() == '/') __builtin_trap();
  if (cleaned.find("/./") != std::string::npos || cleaned.ends_with("/.")) __builtin_trap();
  if (!text.empty() && text[0] == '/' && (cleaned.find("/../") != std::string::npos || cleaned.ends_with("/.."))) {
    __builtin_trap();
  }
  std::size_t cut = size / 2;
  (void)kestrow::paths::join(text.substr(0, cut), text.substr(cut));
  (void)kestrow::paths::parent(text);
  std::string canonical = kestrow::canonicalPath(text);
  if (kestrow::canonicalPath(canonical) != canonical) __builtin_trap();
  return 0;
}
