// Start-up's desktop steps until the desktop integration lands: they do nothing.
#include "desktop/desktop.h"

#include "build_config.h"

namespace kestrow {

std::optional<Error> EnsureAutostart() { return std::nullopt; }

void banner(const std::string&, bool) {}

std::string pairingUrl(const std::string& token) {
  return std::string(config::appOrigin) + "/app/kestrow#qtb-agent=" + token;
}

void openBrowser(const std::string&) {}

}  // namespace kestrow
