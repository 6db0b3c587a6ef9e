// What the Windows layer's failures mean in the agent's terms: the kind (error.h) that a Win32 error
// code or an NTSTATUS stands for, the errno-like code that carries a Windows error no kind stands
// for, the wording of the system's own message, and the kind a refused path fails with. Pure
// functions over the codes' documented values (winerror.h, ntstatus.h), built and tested on every
// system, so that the Linux build needs no Windows header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/os/windows_paths.h"

namespace kestrow::sys::rules {

// The kind that the Win32 error `error` (GetLastError, or a Winsock WSAGetLastError code) stands
// for; `other` for a code the agent does not tell apart, whose text is then the system's own.
ErrorKind errorKindOfWin32(std::uint32_t error);

// The kind that the NTSTATUS `status` stands for, where the system's own translation to a Win32
// code (RtlNtStatusToDosError) would lose it: a folder where a file was asked for and a file whose
// removal is pending both become "access denied" there. Nothing for every other status, which is
// then judged by its Win32 code.
std::optional<ErrorKind> errorKindOfNtStatus(std::uint32_t status);

// The errno-like code an Error carries for the Win32 error `error` that no kind stands for: past
// every errno value, so that no errno reads as one and errorKindOf gives `other` for it.
inline constexpr int windowsErrorCodeBase = 0x20000000;
constexpr int codeOfWindowsError(std::uint32_t error) {
  return windowsErrorCodeBase | static_cast<int>(error & 0x0FFFFFFF);
}
// The Win32 error that the code `code` carries, when it carries one.
constexpr std::optional<std::uint32_t> windowsErrorOfCode(int code) {
  if ((code & ~0x0FFFFFFF) != windowsErrorCodeBase) return std::nullopt;
  return static_cast<std::uint32_t>(code & 0x0FFFFFFF);
}

// A message of the system's (FormatMessageW, as UTF-8) worded as the agent's reasons are: without
// the line break and the full stop at its end, its first letter in lower case unless the word is
// an abbreviation ("The system cannot find the file specified.\r\n" is "the system cannot find the
// file specified"). Empty when `message` holds nothing but spaces and stops.
std::string reasonFromSystemMessage(std::string_view message);

// The reason an open's failure of kind `kind` gives on Windows, the system's text for it being
// `systemText`, where that text does not say what the user can do: a file whose content is only in
// the cloud says how to bring it here. Empty where the text says enough.
std::string windowsOpenReason(ErrorKind kind, std::string_view systemText);

// The kind a path that windowsPath refuses fails with, as the open of a missing or an invalid name
// fails elsewhere: a path that names no drive of this computer names nothing the agent could
// reach (notFound); a name Windows cannot give a file (a stream, a device, a trailing dot) is a
// name the system cannot take, as a NUL byte is on every system (invalid).
ErrorKind errorKindOfRefusal(PathRefusal refusal);

}  // namespace kestrow::sys::rules
