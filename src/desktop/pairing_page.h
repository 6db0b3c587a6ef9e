// The first run's hand-off of the pairing URL to the browser without putting the token in any
// program's arguments, where every account could read it: a private page (mode 0600, in the
// token's own private folder) forwards the browser to the pairing URL, the opener is handed that
// page's file address, and the page is removed a minute later.
#pragma once

#include <chrono>
#include <string>

namespace kestrow::desktop {

// The page that forwards to `url` at once (a refresh header and a script, with a link as well).
std::string pairingPageText(const std::string& url);

// The file address of the absolute path `path`, every byte outside the unreserved characters and
// "/" percent-encoded; a Windows path's drive ("C:/x") opens the address's path ("file:///C:/x").
std::string fileUrl(const std::string& path);

// Where the page lies: "pair.html" beside the token file, made absolute against the start directory.
std::string pairingPagePath();

// Writes the page for `token`'s pairing URL, hands its file address to the platform's opener and
// removes the page after `keep`. Where the page cannot be written, the opener is handed the
// application's address without the token (the application can then pair through "/pair").
// Returns at once.
void openPairingPage(const std::string& token, std::chrono::milliseconds keep = std::chrono::minutes(1));

// Removes a page that an earlier run left (it was ended within the minute).
void removePairingPage();

}  // namespace kestrow::desktop
