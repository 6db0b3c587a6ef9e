// The route table: exact, case-sensitive paths to handlers. The router answers on its own the
// asterisk-form target, paths that are not in canonical form (307 to the canonical path) and paths
// that are not in the table (404); those replies pass no gate.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/handler.h"

namespace kestrow {

class Router {
 public:
  void add(std::string path, http::Handler handler) { routes_.emplace_back(std::move(path), std::move(handler)); }
  // Routes one request; usable as the server's handler.
  void route(http::Request& request, http::Reply& reply) const;

 private:
  std::vector<std::pair<std::string, http::Handler>> routes_;
};

// The canonical form of a request path: a leading "/", no empty or "." segments, ".." removing the
// segment before it, and a trailing slash kept.
std::string canonicalPath(std::string_view path);

// The Location of the redirect to `canonical` (a canonicalPath) with the request's `query`, which
// a browser reads as a path on the agent itself. Browsers read "\" in a path as "/" and drop tabs
// and line breaks anywhere, so "/\host/x" or "/<tab>/host/x" would name another host: the path's
// backslashes, and control bytes and spaces in either part, are written percent-encoded. The agent
// decodes them back to the same bytes, so the redirect still leads to the route the path names.
std::string redirectLocation(std::string_view canonical, std::string_view query);

}  // namespace kestrow
