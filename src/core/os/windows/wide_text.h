// UTF-8 to the system's wide strings and back, for the Windows files of the socket, process and
// platform calls: windows_text.h's rules over wchar_t, which is a UTF-16 unit on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/os/windows_text.h"

namespace kestrow::sys::detail {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// `text` as a wide string; nothing when it is not well-formed UTF-8.
inline std::optional<std::wstring> wideFromUtf8(std::string_view text) {
  auto units = rules::utf16FromUtf8(text);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

// A wide string from the system as UTF-8, an unpaired surrogate as U+FFFD.
inline std::string utf8FromWide(std::wstring_view text) {
  return rules::utf8FromUtf16(std::u16string(text.begin(), text.end()));
}

}  // namespace kestrow::sys::detail
