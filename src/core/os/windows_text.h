// Windows keeps names as UTF-16; the agent's wire and its paths are UTF-8. These convert between the
// two as the Windows layer needs, as pure functions built and tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow::sys::rules {

// A name or path read from the system, as UTF-8. Every unpaired surrogate (which NTFS allows in a
// name) becomes one U+FFFD, as a malformed byte does where names are bytes.
std::string utf8FromUtf16(std::u16string_view text);

// A name or path of a request, as UTF-16; nothing when `text` is not well-formed UTF-8 (a stray
// byte, an overlong form, an encoded surrogate). Such a text names no file on Windows: replacing
// the bad bytes by U+FFFD would name another file, one that holds that character.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);

}  // namespace kestrow::sys::rules
