// Failures as values. An Error carries the failure text that replies end in: the failed operation's
// name, the path or paths it worked on, and the reason, as "op path: reason" ("op: reason" for a
// call that works on no path). failureText is the one place that text is put together.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrow {

struct Error {
  std::string text;  // "op path: reason", or a fixed message
  int code = 0;      // errno of the failed call; 0 when the failure is not a system call's
};

// The system's reason for errno `code` in lower case, e.g. "no such file or directory".
std::string reasonText(int code);

// `op`, then each of `paths` after a space, then ": " and `reason`.
std::string failureText(std::string_view op, std::initializer_list<std::string_view> paths, std::string_view reason);

// "op path: reason" for a failed system call.
Error sysError(std::string_view op, std::string_view path, int code);

// "op: reason" for a failed system call that names no path (random bytes, the working directory).
Error sysError(std::string_view op, int code);

// "op path: reason" for an operation the agent itself refuses, with a reason of its own.
Error sysError(std::string_view op, std::string_view path, std::string_view reason);

// "op from to: reason" for a failed call on two paths (rename).
Error sysError(std::string_view op, std::string_view from, std::string_view to, int code);

// The failure of a system call that named `named`, naming `path` in its place: for callers that
// build a long path text only once a call has failed. Any other failure comes back as it was.
Error namingPath(const Error& failure, std::string_view named, std::string_view path);

// A failure with a fixed text and no system call behind it.
Error plainError(std::string_view text);

}  // namespace kestrow
