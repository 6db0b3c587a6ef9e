#include "core/os/windows_errors.h"

namespace kestrow::sys::rules {

namespace {

// A Win32 error code with the kind it stands for; the values are Microsoft's published ones.
struct Win32Kind {
  std::uint32_t error;
  ErrorKind kind;
};
constexpr Win32Kind win32Kinds[] = {
    {1, ErrorKind::notSupported},        // ERROR_INVALID_FUNCTION: the volume has no such call
    {2, ErrorKind::notFound},            // ERROR_FILE_NOT_FOUND
    {3, ErrorKind::notFound},            // ERROR_PATH_NOT_FOUND: also a file where a folder was to be
    {4, ErrorKind::tooManyOpenFiles},    // ERROR_TOO_MANY_OPEN_FILES
    {5, ErrorKind::permission},          // ERROR_ACCESS_DENIED
    {6, ErrorKind::notASocket},          // ERROR_INVALID_HANDLE, as EBADF
    {15, ErrorKind::notFound},           // ERROR_INVALID_DRIVE
    {17, ErrorKind::crossDevice},        // ERROR_NOT_SAME_DEVICE
    {23, ErrorKind::inputOutput},        // ERROR_CRC
    {25, ErrorKind::inputOutput},        // ERROR_SEEK
    {27, ErrorKind::inputOutput},        // ERROR_SECTOR_NOT_FOUND
    {29, ErrorKind::inputOutput},        // ERROR_WRITE_FAULT
    {30, ErrorKind::inputOutput},        // ERROR_READ_FAULT
    {31, ErrorKind::inputOutput},        // ERROR_GEN_FAILURE
    {32, ErrorKind::permission},         // ERROR_SHARING_VIOLATION: another program holds it unshared
    {33, ErrorKind::permission},         // ERROR_LOCK_VIOLATION: another program locked the range
    {39, ErrorKind::noSpace},            // ERROR_HANDLE_DISK_FULL
    {50, ErrorKind::notSupported},       // ERROR_NOT_SUPPORTED
    {53, ErrorKind::notFound},           // ERROR_BAD_NETPATH
    {67, ErrorKind::notFound},           // ERROR_BAD_NET_NAME
    {80, ErrorKind::exists},             // ERROR_FILE_EXISTS
    {87, ErrorKind::invalid},            // ERROR_INVALID_PARAMETER
    {111, ErrorKind::nameTooLong},       // ERROR_BUFFER_OVERFLOW: "the file name is too long"
    {112, ErrorKind::noSpace},           // ERROR_DISK_FULL
    {123, ErrorKind::invalid},           // ERROR_INVALID_NAME: a character no name may hold
    {131, ErrorKind::invalid},           // ERROR_NEGATIVE_SEEK
    {145, ErrorKind::notEmpty},          // ERROR_DIR_NOT_EMPTY
    {161, ErrorKind::invalid},           // ERROR_BAD_PATHNAME
    {183, ErrorKind::exists},            // ERROR_ALREADY_EXISTS
    {206, ErrorKind::nameTooLong},       // ERROR_FILENAME_EXCED_RANGE
    {267, ErrorKind::notAFolder},        // ERROR_DIRECTORY: a folder was asked for
    {303, ErrorKind::notFound},          // ERROR_DELETE_PENDING: its removal waits for a last handle
    {336, ErrorKind::isAFolder},         // ERROR_DIRECTORY_NOT_SUPPORTED
    {362, ErrorKind::onlyInCloud},       // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING: a placeholder no
                                         // download can fill now
    {681, ErrorKind::isALink},           // ERROR_STOPPED_ON_SYMLINK
    {998, ErrorKind::invalid},           // ERROR_NOACCESS, as EFAULT
    {1006, ErrorKind::moved},            // ERROR_FILE_INVALID: the volume changed under an open file
    {1117, ErrorKind::inputOutput},      // ERROR_IO_DEVICE
    {1295, ErrorKind::noSpace},          // ERROR_DISK_QUOTA_EXCEEDED
    {1314, ErrorKind::permission},       // ERROR_PRIVILEGE_NOT_HELD, as EPERM
    {1392, ErrorKind::inputOutput},      // ERROR_FILE_CORRUPT
    {1393, ErrorKind::inputOutput},      // ERROR_DISK_CORRUPT
    {1921, ErrorKind::isALink},          // ERROR_CANT_RESOLVE_FILENAME: links that lead round
    {6009, ErrorKind::permission},       // ERROR_FILE_READ_ONLY
    {10009, ErrorKind::notASocket},      // WSAEBADF
    {10013, ErrorKind::permission},      // WSAEACCES
    {10022, ErrorKind::invalid},         // WSAEINVAL
    {10024, ErrorKind::tooManyOpenFiles},  // WSAEMFILE
    {10038, ErrorKind::notASocket},      // WSAENOTSOCK
    {10045, ErrorKind::notSupported},    // WSAEOPNOTSUPP
    {10048, ErrorKind::addressInUse},    // WSAEADDRINUSE
};

struct NtStatusKind {
  std::uint32_t status;
  ErrorKind kind;
};
constexpr NtStatusKind ntStatusKinds[] = {
    {0x8000002D, ErrorKind::isALink},      // STATUS_STOPPED_ON_SYMLINK
    {0xC0000034, ErrorKind::notFound},     // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC000003A, ErrorKind::notFound},     // STATUS_OBJECT_PATH_NOT_FOUND
    {0xC0000056, ErrorKind::notFound},     // STATUS_DELETE_PENDING ("access denied" as a Win32 code)
    {0xC00000BA, ErrorKind::isAFolder},    // STATUS_FILE_IS_A_DIRECTORY (likewise)
    {0xC0000103, ErrorKind::notAFolder},   // STATUS_NOT_A_DIRECTORY
    {0xC0000101, ErrorKind::notEmpty},     // STATUS_DIRECTORY_NOT_EMPTY
    {0xC0000123, ErrorKind::moved},        // STATUS_FILE_DELETED: removed while open
    {0xC0000121, ErrorKind::permission},   // STATUS_CANNOT_DELETE: read-only, or mapped
    {0xC0000280, ErrorKind::isALink},      // STATUS_REPARSE_POINT_NOT_RESOLVED
};

}  // namespace

ErrorKind errorKindOfWin32(std::uint32_t error) {
  for (const Win32Kind& entry : win32Kinds) {
    if (entry.error == error) return entry.kind;
  }
  return ErrorKind::other;
}

std::optional<ErrorKind> errorKindOfNtStatus(std::uint32_t status) {
  for (const NtStatusKind& entry : ntStatusKinds) {
    if (entry.status == status) return entry.kind;
  }
  return std::nullopt;
}

std::string reasonFromSystemMessage(std::string_view message) {
  while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\r' ||
                              message.back() == '\n' || message.back() == '\t')) {
    message.remove_suffix(1);
  }
  while (!message.empty() && (message.front() == ' ' || message.front() == '\r' || message.front() == '\n')) {
    message.remove_prefix(1);
  }
  std::string reason(message);
  // The same rule as the system's errno texts get: "The system..." is "the system...", "DNS..." stays.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

std::string windowsOpenReason(ErrorKind kind, std::string_view systemText) {
  if (kind != ErrorKind::onlyInCloud) return {};
  return std::string(systemText) +
         " (the file is in the cloud and not on this computer: download it first, in File Explorer, with "
         "\"Always keep on this device\")";
}

ErrorKind errorKindOfRefusal(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::networkPath:
    case PathRefusal::noDrive:
      return ErrorKind::notFound;
    case PathRefusal::streamName:
    case PathRefusal::reservedName:
    case PathRefusal::trailingDotOrSpace:
      return ErrorKind::invalid;
  }
  return ErrorKind::invalid;
}

}  // namespace kestrow::sys::rules
