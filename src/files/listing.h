// Folder listing ("/list"): every item of one folder as an entry, its metadata read without
// following links, folders first, then by lower-cased name, names equal in lower case by their own
// bytes. The folder is read whole and closed before the reply goes out; an item whose metadata
// cannot be read is left out.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/entry.h"
#include "core/os/error.h"
#include "core/http/http_message.h"

namespace kestrow::files {

void handleList(http::Request& request, http::Reply& reply);

// The sorted items of the folder at `path`, which goes to the file system as given. Entry paths
// are the clean join of `path` and each name.
std::expected<std::vector<entry>, Error> readListing(const std::string& path);

}  // namespace kestrow::files
