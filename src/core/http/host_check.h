// Which host a request names, and whether the agent answers for it. Only the loopback's own names
// are served, so that a page under a DNS name rebound to 127.0.0.1 cannot reach the agent as a
// same-origin caller.
#pragma once

#include <optional>
#include <string_view>

namespace kestrow::http {

enum class HostVerdict {
  loopback,   // serve it
  foreign,    // well formed, but names another host: refuse with 403
  malformed,  // not a host with an optional port: 400 and close
};

// `hostField` is the Host field's value, or nothing when the request has none; `target` is the
// request target as sent. An absolute-form target's authority names the host in place of the field,
// but the field must still be well formed. A request with neither names no host and is served.
HostVerdict judgeHost(std::optional<std::string_view> hostField, std::string_view target);

// The text after "http://" or "https://" (scheme letter case ignored) of an absolute-form target.
std::optional<std::string_view> afterScheme(std::string_view target);

}  // namespace kestrow::http
