// The route "/move": renames the body's "from" to its "to" within one volume, creating the folders
// above "to" first. Nothing is ever copied; an existing folder at "to" is refused (EEXIST) unless
// "from" is another name of that same folder.
#pragma once

#include "core/http/http_message.h"

namespace kestrow::files {

void handleMove(http::Request& request, http::Reply& reply);

}  // namespace kestrow::files
