// The pairing token and the file that keeps it between runs.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/os/error.h"

namespace kestrow {

struct LoadedToken {
  std::string token;
  bool created = false;  // true when this run generated the token
};

// The token file: "qtb-kestrow-agent/token" under the user configuration folder, or under the home
// folder when there is none, or under the working directory when neither can be named.
std::string tokenPath();

// The stored token when its trimmed content holds at least 16 bytes; otherwise a new token, stored
// (folder 0700, file 0600 whatever the file had before; on Windows both with the private access
// list: sys::makePrivate) as well as possible. The folder and the
// file must be the user's own and are made private first (token_trust.h): the load fails, naming
// the item, where either belongs to another account; where another copy's turn at storing a token
// lasts past `lockWait`; and where no random bytes can be had.
std::expected<LoadedToken, Error> loadOrCreateToken(std::chrono::milliseconds lockWait = std::chrono::seconds(10));

// 32 lower-case hexadecimal characters from 16 bytes of the system's random source.
std::expected<std::string, Error> genToken();

}  // namespace kestrow
