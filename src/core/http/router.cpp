#include "core/http/router.h"

#include "core/base/ascii.h"
#include "core/http/host_check.h"
#include "core/base/paths.h"
#include "core/http/query.h"

namespace kestrow {

namespace {

// Strips the scheme and authority of an absolute-form target ("http://host/path").
std::string_view pathOfTarget(std::string_view path) {
  auto rest = http::afterScheme(path);
  if (!rest) return path;
  std::size_t slash = rest->find('/');
  return slash == std::string_view::npos ? std::string_view() : rest->substr(slash);
}

void notFound(http::Reply& reply) {
  reply.setHeader("Content-Type", "text/plain; charset=utf-8");
  reply.setHeader("X-Content-Type-Options", "nosniff");
  reply.send(404, "404 page not found\n");
}

}  // namespace

std::string canonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  if (path[0] != '/') rooted.push_back('/');
  rooted.append(path);
  std::string canonical = paths::clean(rooted);
  if (rooted.back() == '/' && canonical != "/") canonical.push_back('/');
  return canonical;
}

std::string redirectLocation(std::string_view canonical, std::string_view query) {
  std::string location;
  location.reserve(canonical.size() + 1 + query.size());
  auto append = [&](std::string_view part, bool isPath) {
    for (char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte == 0x7F || (isPath && c == '\\')) {
        ascii::appendPercentEncoded(location, byte);
      } else {
        location.push_back(c);
      }
    }
  };
  append(canonical, true);
  if (!query.empty()) {
    location.push_back('?');
    append(query, false);
  }
  return location;
}

void Router::route(http::Request& request, http::Reply& reply) const {
  if (request.target == "*") {
    if (request.method == "OPTIONS") {
      reply.send(200, {});
    } else {
      reply.sendPlainAndClose(400);
    }
    return;
  }
  std::string_view path = pathOfTarget(request.path);
  std::string canonical = canonicalPath(path);
  if (canonical != path) {
    reply.setHeader("Location", redirectLocation(canonical, request.query));
    reply.send(307, {});
    return;
  }
  auto decoded = percentDecode(path, false);
  if (!decoded) {
    reply.sendPlainAndClose(400);
    return;
  }
  for (const auto& [routePath, handler] : routes_) {
    if (routePath == *decoded) {
      handler(request, reply);
      return;
    }
  }
  notFound(reply);
}

}  // namespace kestrow
