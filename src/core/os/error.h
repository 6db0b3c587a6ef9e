// Failures as values. An Error keeps what failed as fields: the operation's name, the path or paths
// it worked on, the kind of failure in the agent's own words, the system's error code and, for a
// refusal of the agent's own, its reason. Code above the platform layer decides by the kind, which
// is set here from the code wherever an Error is made, and never reads the code itself. The failure
// text that replies end in, "op path: reason" ("op: reason" for a call that works on no path), is
// put together by text(), the one place that formats it, where the failure is sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// What went wrong, as far as the agent tells failures apart. Each kind stands for the system codes
// listed beside it (on every POSIX system); a code that is none of them is `other`.
enum class ErrorKind : unsigned char {
  other,             // anything not named below, and every failure that is not a system call's
  notFound,          // ENOENT: no item has that name
  notAFolder,        // ENOTDIR: an element of the path, or the item itself, is not a folder
  isAFolder,         // EISDIR: a folder where something else was asked for
  notEmpty,          // ENOTEMPTY: a folder that still holds entries
  permission,        // EACCES, EPERM: refused to this account, or by the item's own flags
  exists,            // EEXIST: the name is taken
  noSpace,           // ENOSPC, EDQUOT: no room left on the volume, or in the account's share of it
  crossDevice,       // EXDEV: the two names lie on different volumes
  tooManyOpenFiles,  // EMFILE, ENFILE: no descriptor free in this process or in the system
  invalid,           // EINVAL, EFAULT: a call the system cannot take as given
  isALink,           // ELOOP: a link where none is followed, or links that lead round
  nameTooLong,       // ENAMETOOLONG: a path or name longer than the system takes
  moved,             // ESTALE: the item is no longer where it was found
  onlyInCloud,       // EDEADLK: on macOS, a file whose content only a download could bring back
  inputOutput,       // EIO: the device failed to read or write
  notSupported,      // ENOTSUP, EOPNOTSUPP: the volume or the system has no such call
  notASocket,        // EBADF, ENOTSOCK: the descriptor is not an open socket
  addressInUse,      // EADDRINUSE: another socket holds the address
};

struct Error {
  std::string op;                  // the failed operation ("open", "rename"); empty for a fixed message
  std::vector<std::string> paths;  // what it worked on, in the order the text names them
  int code = 0;                    // errno of the failed call; 0 when the failure is not a system call's
  std::string reason;              // the agent's own reason, or the whole fixed message when `op` is empty
  ErrorKind kind = ErrorKind::other;  // what `code` means to the agent

  // Whether a system call failed, rather than the agent refusing with a reason of its own.
  bool bySystem() const { return code != 0; }

  // "op path: reason", the reason being `reason` or else the system's text for `code`.
  std::string text() const;
};

// The system's reason for errno `code` in lower case, e.g. "no such file or directory". On Windows,
// whose C library words them otherwise, the codes a failure can carry read as on Linux
// (linuxReasonText).
std::string reasonText(int code);

// Linux's own text for errno `code` ("No such file or directory"), for every code that a failure of
// the agent's can carry, on whatever system the build is for; empty for any other code.
std::string_view linuxReasonText(int code);

// The kind that the system's error code `code` stands for.
ErrorKind errorKindOf(int code);

// "op path: reason" for a failed system call.
Error sysError(std::string_view op, std::string_view path, int code);

// "op path: reason" for a failure of kind `kind` that the agent finds itself, with the text the
// system gives the kind's first code (ENOENT for notFound...), as if a call had failed with it.
// `kind` is not `other`, which has no code of its own.
Error sysError(std::string_view op, std::string_view path, ErrorKind kind);

// "op: reason" for a failed system call that names no path (random bytes, the working directory).
Error sysError(std::string_view op, int code);

// "op path: reason" for an operation the agent itself refuses, with a reason of its own.
Error sysError(std::string_view op, std::string_view path, std::string_view reason);

// "op from to: reason" for a failed call on two paths (rename).
Error sysError(std::string_view op, std::string_view from, std::string_view to, int code);

// The same for a failure of kind `kind` that the agent finds itself, as the overload above with one path.
Error sysError(std::string_view op, std::string_view from, std::string_view to, ErrorKind kind);

// A failure with a fixed text and no system call behind it.
Error plainError(std::string_view text);

}  // namespace kestrow
