// Handing a URL to the user's default browser through the platform's opener ("xdg-open" on Linux,
// "open" on macOS), or on Windows through the shell's "open" verb. Fire and forget: nothing is reported, whatever happens to the opener. The URL
// is a program argument, which every account on the computer can read: never a secret.
#pragma once

#include <string>

namespace kestrow::desktop {

// Starts the opener with `url` as its only argument and returns without waiting for it.
void openBrowser(const std::string& url);

}  // namespace kestrow::desktop
