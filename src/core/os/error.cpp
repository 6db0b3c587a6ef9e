#include "core/os/error.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#include "core/os/windows_errors.h"
#include "core/os/windows_text.h"
#endif

// Windows' C library has no code for a stale handle or an exceeded quota; its errno values stop
// below 150, so these take values it never sets. A failure of those kinds that the Windows layer
// finds carries them, and reads as it does on Linux.
#ifndef ESTALE
#define ESTALE 2001
#endif
#ifndef EDQUOT
#define EDQUOT 2002
#endif

namespace kestrow {

namespace {

// strerror_r comes in two shapes: the standard one returns 0 and fills the buffer; the GNU one
// returns the message, which may be a static string rather than the buffer. Overloading on the
// result takes whichever the C library declares.
[[maybe_unused]] const char* messageOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* messageOf(const char* result, const char*) { return result; }

// Each kind with the codes it stands for, its first code the one a failure of that kind found by the
// agent itself carries. EOPNOTSUPP equals ENOTSUP on some systems and EDQUOT may be missing, so the
// lookup goes down the table and takes the first match rather than a switch on the values.
struct KindCodes {
  ErrorKind kind;
  int codes[2];
};
constexpr KindCodes kindCodes[] = {
    {ErrorKind::notFound, {ENOENT, ENOENT}},
    {ErrorKind::notAFolder, {ENOTDIR, ENOTDIR}},
    {ErrorKind::isAFolder, {EISDIR, EISDIR}},
    {ErrorKind::notEmpty, {ENOTEMPTY, ENOTEMPTY}},
    {ErrorKind::permission, {EACCES, EPERM}},
    {ErrorKind::exists, {EEXIST, EEXIST}},
    {ErrorKind::noSpace, {ENOSPC, EDQUOT}},
    {ErrorKind::crossDevice, {EXDEV, EXDEV}},
    {ErrorKind::tooManyOpenFiles, {EMFILE, ENFILE}},
    {ErrorKind::invalid, {EINVAL, EFAULT}},
    {ErrorKind::isALink, {ELOOP, ELOOP}},
    {ErrorKind::nameTooLong, {ENAMETOOLONG, ENAMETOOLONG}},
    {ErrorKind::moved, {ESTALE, ESTALE}},
    {ErrorKind::onlyInCloud, {EDEADLK, EDEADLK}},
    {ErrorKind::inputOutput, {EIO, EIO}},
    {ErrorKind::notSupported, {ENOTSUP, EOPNOTSUPP}},
    {ErrorKind::notASocket, {EBADF, ENOTSOCK}},
    {ErrorKind::addressInUse, {EADDRINUSE, EADDRINUSE}},
};

// The text Linux gives each code that a failure of the agent's can carry, by the code's name, so
// that it is one wording whichever system's C library the build links: Windows' own texts differ
// ("Improper link" for EXDEV, "Filename too long", "address in use"). The system's own text is used
// for any other code.
struct CodeText {
  int code;
  std::string_view text;
};
constexpr CodeText linuxTexts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file descriptor"},
    {ECHILD, "No child processes"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {ERANGE, "Numerical result out of range"},
    {EDEADLK, "Resource deadlock avoided"},
    {ENAMETOOLONG, "File name too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {ELOOP, "Too many levels of symbolic links"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {EMSGSIZE, "Message too long"},
    {ENOPROTOOPT, "Protocol not available"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {ENETDOWN, "Network is down"},
    {ENETUNREACH, "Network is unreachable"},
    {ECONNABORTED, "Software caused connection abort"},
    {ECONNRESET, "Connection reset by peer"},
    {ENOBUFS, "No buffer space available"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ETIMEDOUT, "Connection timed out"},
    {ECONNREFUSED, "Connection refused"},
    {EHOSTUNREACH, "No route to host"},
    {EALREADY, "Operation already in progress"},
    {EINPROGRESS, "Operation now in progress"},
    {ESTALE, "Stale file handle"},
    {EDQUOT, "Disk quota exceeded"},
    {ECANCELED, "Operation canceled"},
    {ENOTSUP, "Operation not supported"},
    {EOPNOTSUPP, "Operation not supported"},
};

// A reason as replies write it: a first capital is lowered unless the second letter is one too
// (an initialism).
std::string lowerFirst(std::string reason) {
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

#ifdef _WIN32
// The system's message for the Win32 error `error`, in English where the system has it (as the
// agent's other reasons are), else in the user's language; empty when it has none.
std::string windowsMessage(std::uint32_t error) {
  for (DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    wchar_t* message = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, language, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::u16string text(message, message + length);
    ::LocalFree(message);
    if (length != 0) return sys::rules::reasonFromSystemMessage(sys::rules::utf8FromUtf16(text));
  }
  return {};
}
#endif

// The system's own text for `code`.
std::string systemText(int code) {
#ifdef _WIN32
  // A Windows error that no kind stands for, carried past every errno value.
  if (auto error = sys::rules::windowsErrorOfCode(code)) {
    std::string message = windowsMessage(*error);
    return message.empty() ? "windows error " + std::to_string(*error) : message;
  }
  char buffer[256] = {};
  const char* message = ::strerror_s(buffer, sizeof buffer, code) == 0 ? buffer : nullptr;
#else
  char buffer[256] = {};
  const char* message = messageOf(strerror_r(code, buffer, sizeof buffer), buffer);
#endif
  return message && message[0] ? message : "unknown error";
}

int firstCodeOf(ErrorKind kind) {
  for (const KindCodes& entry : kindCodes) {
    if (entry.kind == kind) return entry.codes[0];
  }
  return 0;
}

// The one place where an Error is put together: its kind always follows from its code.
Error made(std::string_view op, std::vector<std::string> paths, int code, std::string reason) {
  return Error{std::string(op), std::move(paths), code, std::move(reason), errorKindOf(code)};
}

}  // namespace

ErrorKind errorKindOf(int code) {
  if (code == 0) return ErrorKind::other;
  for (const KindCodes& entry : kindCodes) {
    if (entry.codes[0] == code || entry.codes[1] == code) return entry.kind;
  }
  return ErrorKind::other;
}

std::string_view linuxReasonText(int code) {
  for (const CodeText& entry : linuxTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

std::string reasonText(int code) {
#ifdef _WIN32
  if (std::string_view linuxText = linuxReasonText(code); !linuxText.empty()) return lowerFirst(std::string(linuxText));
#endif
  return lowerFirst(systemText(code));
}

std::string Error::text() const {
  if (op.empty()) return reason;
  std::string out = op;
  for (const auto& path : paths) out.append(" ").append(path);
  out.append(": ").append(reason.empty() ? reasonText(code) : reason);
  return out;
}

Error sysError(std::string_view op, std::string_view path, int code) { return made(op, {std::string(path)}, code, {}); }

Error sysError(std::string_view op, std::string_view path, ErrorKind kind) {
  return sysError(op, path, firstCodeOf(kind));
}

Error sysError(std::string_view op, int code) { return made(op, {}, code, {}); }

Error sysError(std::string_view op, std::string_view path, std::string_view reason) {
  return made(op, {std::string(path)}, 0, std::string(reason));
}

Error sysError(std::string_view op, std::string_view from, std::string_view to, int code) {
  return made(op, {std::string(from), std::string(to)}, code, {});
}

Error sysError(std::string_view op, std::string_view from, std::string_view to, ErrorKind kind) {
  return sysError(op, from, to, firstCodeOf(kind));
}

Error plainError(std::string_view text) { return made({}, {}, 0, std::string(text)); }

}  // namespace kestrow
