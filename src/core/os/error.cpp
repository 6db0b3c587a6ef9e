#include "core/os/error.h"

#include <cerrno>
#include <cstring>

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
