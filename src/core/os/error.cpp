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

std::string Error::text() const {
  if (op.empty()) return reason;
  std::string out = op;
  for (const auto& path : paths) out.append(" ").append(path);
  out.append(": ").append(reason.empty() ? reasonText(code) : reason);
  return out;
}

Error sysError(std::string_view op, std::string_view path, int code) {
  return Error{std::string(op), {std::string(path)}, code, {}};
}

Error sysError(std::string_view op, int code) { return Error{std::string(op), {}, code, {}}; }

Error sysError(std::string_view op, std::string_view path, std::string_view reason) {
  return Error{std::string(op), {std::string(path)}, 0, std::string(reason)};
}

Error sysError(std::string_view op, std::string_view from, std::string_view to, int code) {
  return Error{std::string(op), {std::string(from), std::string(to)}, code, {}};
}

Error plainError(std::string_view text) { return Error{{}, {}, 0, std::string(text)}; }

}  // namespace kestrow
