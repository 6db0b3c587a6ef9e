// The start-up steps that meet the desktop: the login item, the console banner and the browser
// hand-off of the pairing URL.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace kestrow {

// Registers the agent to start at every login; the failure, if any, for start-up to print.
std::optional<Error> EnsureAutostart();

// Prints the console banner to standard output.
void banner(const std::string& token, bool firstRun);

// The URL that pairs the web application with this agent.
std::string pairingUrl(const std::string& token);

// Opens `url` in the user's default browser, without waiting.
void openBrowser(const std::string& url);

}  // namespace kestrow
