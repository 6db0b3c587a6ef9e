#include "core/os/error.h"

#include <cstring>

namespace kestrow {

namespace {

// strerror_r comes in two shapes: the standard one returns 0 and fills the buffer; the GNU one
// returns the message, which may be a static string rather than the buffer. Overloading on the
// result takes whichever the C library declares.
[[maybe_unused]] const char* messageOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* messageOf(const char* result, const char*) { return result; }

}  // namespace

std::string reasonText(int code) {
  char buffer[256] = {};
  const char* message = messageOf(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string reason = message && message[0] ? message : "unknown error";
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

std::string failureText(std::string_view op, std::initializer_list<std::string_view> paths, std::string_view reason) {
  std::string text(op);
  for (std::string_view path : paths) text.append(" ").append(path);
  text.append(": ").append(reason);
  return text;
}

Error sysError(std::string_view op, std::string_view path, int code) {
  return Error{failureText(op, {path}, reasonText(code)), code};
}

Error sysError(std::string_view op, int code) { return Error{failureText(op, {}, reasonText(code)), code}; }

Error sysError(std::string_view op, std::string_view path, std::string_view reason) {
  return Error{failureText(op, {path}, reason), 0};
}

Error sysError(std::string_view op, std::string_view from, std::string_view to, int code) {
  return Error{failureText(op, {from, to}, reasonText(code)), code};
}

Error namingPath(const Error& failure, std::string_view named, std::string_view path) {
  if (failure.code == 0) return failure;
  std::string reason = reasonText(failure.code);
  std::string tail = failureText("", {named}, reason);
  if (!failure.text.ends_with(tail)) return failure;
  std::string_view op = std::string_view(failure.text).substr(0, failure.text.size() - tail.size());
  return Error{failureText(op, {path}, reason), failure.code};
}

Error plainError(std::string_view text) { return Error{std::string(text), 0}; }

}  // namespace kestrow
