#include "desktop/system_autostart.h"

#include "desktop/autostart_darwin.h"

namespace kestrow::desktop {

std::optional<Error> EnsureAutostart() { return launchd::EnsureAutostart(); }

}  // namespace kestrow::desktop
