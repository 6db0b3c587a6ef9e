#include "desktop/banner.h"

#include "build_config.h"
#include "core/os/sys.h"

namespace kestrow::desktop {

std::string pairingUrl(const std::string& token) {
  return std::string(config::appOrigin) + "/app/kestrow#qtb-agent=" + token;
}

std::vector<std::string> bannerLines(const std::string& token, bool firstRun) {
  const std::string rule(56, '=');
  std::vector<std::string> lines = {
      rule,
      "  QTB Kestrow Local Agent  v" + std::string(config::version) + "  (" + std::string(config::osName) + "/" +
          std::string(config::archName) + ")",
      rule,
      "  This lets your Quintabel Secure Kestrow browse this",
      "  computer's drives in the browser. Keep this window open",
      "  while you're using it.",
      "",
  };
  if (firstRun) {
    lines.push_back("  First run \u2014 opening your kestrow in the browser to pair");
    lines.push_back("  automatically. If it doesn't open, go to:");
    lines.push_back("    " + pairingUrl(token));
  } else {
    lines.push_back("  Already paired on this computer \u2014 just open your kestrow.");
  }
  lines.insert(lines.end(), {
                                "",
                                "  Manual pairing code (only if asked):",
                                "        " + token,
                                "",
                                "  Listening on http://" + std::string(config::listenAddress) + ":" +
                                    std::string(config::listenPortText) + " (this computer only).",
                                rule,
                            });
  for (auto& line : lines) line += '\n';
  return lines;
}

void banner(const std::string& token, bool firstRun) {
  for (const auto& line : bannerLines(token, firstRun)) (void)sys::writeAll(sys::standardOutput, line, "stdout");
}

}  // namespace kestrow::desktop
