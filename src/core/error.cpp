#include "core/error.h"

#include <cstring>

namespace kestrow {

std::string reasonText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  std::string reason = message ? message : "unknown error";
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error sysError(std::string_view op, std::string_view path, int code) {
  Error failure = sysError(op, path, reasonText(code));
  failure.code = code;
  return failure;
}

Error sysError(std::string_view op, std::string_view path, std::string_view reason) {
  std::string text;
  text.reserve(op.size() + path.size() + reason.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(reason);
  return Error{std::move(text), 0};
}

Error sysError2(std::string_view op, std::string_view from, std::string_view to, int code) {
  std::string text;
  text.append(op).append(" ").append(from).append(" ").append(to).append(": ").append(reasonText(code));
  return Error{std::move(text), code};
}

Error plainError(std::string_view text) { return Error{std::string(text), 0}; }

}  // namespace kestrow
