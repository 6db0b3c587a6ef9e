// Text written into the XML definitions of the login items (launchd's property list, Task
// Scheduler's task): character data escaped, and refused where XML 1.0 cannot carry it at all.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/os/error.h"

namespace kestrow::desktop {

// `text` as XML character data, with "&", "<" and ">" escaped; fails with unwritablePathError when
// it is not UTF-8 or holds a character XML 1.0 cannot carry (a control character other than tab,
// line feed and carriage return, U+FFFE, U+FFFF).
std::expected<std::string, Error> xmlText(std::string_view text);

}  // namespace kestrow::desktop
