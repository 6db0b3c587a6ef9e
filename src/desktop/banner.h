// The console banner printed at start-up, and the pairing URL that it shows and that the browser
// is handed on a first run.
#pragma once

#include <string>
#include <vector>

namespace kestrow::desktop {

// The URL that pairs the web application with this agent: appOrigin, "/app/kestrow#qtb-agent="
// and the token, unescaped.
std::string pairingUrl(const std::string& token);

// The banner's lines, each ended by a line feed: 16 on a first run, 14 on any later one.
std::vector<std::string> bannerLines(const std::string& token, bool firstRun);

// Writes the banner to standard output one line per write; a failed write is ignored and the
// next line still attempted.
void banner(const std::string& token, bool firstRun);

}  // namespace kestrow::desktop
