// Failures as values. An Error keeps what failed as fields: the operation's name, the path or paths
// it worked on, the system's error code and, for a refusal of the agent's own, its reason. The
// failure text that replies end in, "op path: reason" ("op: reason" for a call that works on no
// path), is put together by text(), the one place that formats it, where the failure is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct Error {
  std::string op;                  // the failed operation ("open", "rename"); empty for a fixed message
  std::vector<std::string> paths;  // what it worked on, in the order the text names them
  int code = 0;                    // errno of the failed call; 0 when the failure is not a system call's
  std::string reason;              // the agent's own reason, or the whole fixed message when `op` is empty

  // "op path: reason", the reason being `reason` or else the system's text for `code`.
  std::string text() const;
};

// The system's reason for errno `code` in lower case, e.g. "no such file or directory".
std::string reasonText(int code);

// "op path: reason" for a failed system call.
Error sysError(std::string_view op, std::string_view path, int code);

// "op: reason" for a failed system call that names no path (random bytes, the working directory).
Error sysError(std::string_view op, int code);

// "op path: reason" for an operation the agent itself refuses, with a reason of its own.
Error sysError(std::string_view op, std::string_view path, std::string_view reason);

// "op from to: reason" for a failed call on two paths (rename).
Error sysError(std::string_view op, std::string_view from, std::string_view to, int code);

// A failure with a fixed text and no system call behind it.
Error plainError(std::string_view text);

}  // namespace kestrow
