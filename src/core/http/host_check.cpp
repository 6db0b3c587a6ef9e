#include "core/http/host_check.h"

#include <array>

#include "build_config.h"
#include "core/base/ascii.h"

namespace kestrow::http {

namespace {

bool isUnreservedOrSubDelim(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                  // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':  // sub-delims
    case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

bool isHexDigit(char c) { return ascii::hexValue(c) >= 0; }

// reg-name and IPv4address: unreserved characters, sub-delims and percent-encoded octets.
bool isRegName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      if (i + 2 >= name.size() || !isHexDigit(name[i + 1]) || !isHexDigit(name[i + 2])) return false;
      i += 2;
    } else if (!isUnreservedOrSubDelim(name[i])) {
      return false;
    }
  }
  return true;
}

// IP-literal: an IPv6 address or IPvFuture in brackets; checked for its alphabet, not its grammar.
bool isIpLiteral(std::string_view literal) {
  if (literal.size() < 3 || literal.front() != '[' || literal.back() != ']') return false;
  for (char c : literal.substr(1, literal.size() - 2)) {
    if (c != ':' && !isUnreservedOrSubDelim(c)) return false;
  }
  return true;
}

struct HostAndPort {
  std::string_view host;
  std::optional<std::string_view> port;
};

// Splits `uri-host [":" port]`; nothing when the text is not of that form.
std::optional<HostAndPort> splitAuthority(std::string_view authority) {
  HostAndPort parts;
  std::size_t hostEnd;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostEnd = close + 1;
    if (!isIpLiteral(authority.substr(0, hostEnd))) return std::nullopt;
  } else {
    hostEnd = authority.find(':');
    if (hostEnd == std::string_view::npos) hostEnd = authority.size();
    if (!isRegName(authority.substr(0, hostEnd))) return std::nullopt;
  }
  parts.host = authority.substr(0, hostEnd);
  std::string_view rest = authority.substr(hostEnd);
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    std::string_view port = rest.substr(1);
    for (char c : port) {
      if (!ascii::isDigit(c)) return std::nullopt;
    }
    parts.port = port;
  }
  return parts;
}

bool namesLoopback(const HostAndPort& parts) {
  static constexpr std::array<std::string_view, 3> names = {"127.0.0.1", "localhost", "[::1]"};
  if (parts.port && *parts.port != config::listenPortText) return false;
  for (std::string_view name : names) {
    if (ascii::equalsIgnoringCase(parts.host, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> afterScheme(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (ascii::equalsIgnoringCase(target.substr(0, scheme.size()), scheme)) return target.substr(scheme.size());
  }
  return std::nullopt;
}

HostVerdict judgeHost(std::optional<std::string_view> hostField, std::string_view target) {
  std::optional<HostAndPort> named;
  if (hostField) {
    named = splitAuthority(*hostField);
    if (!named) return HostVerdict::malformed;
  }
  if (auto rest = afterScheme(target)) {
    named = splitAuthority(rest->substr(0, rest->find_first_of("/?#")));
    if (!named) return HostVerdict::malformed;
  }
  if (!named) return HostVerdict::loopback;
  return namesLoopback(*named) ? HostVerdict::loopback : HostVerdict::foreign;
}

}  // namespace kestrow::http
