#include "desktop/system_autostart.h"

#include "desktop/autostart_linux.h"

namespace kestrow::desktop {

std::optional<Error> EnsureAutostart() { return systemd::EnsureAutostart(); }

}  // namespace kestrow::desktop
