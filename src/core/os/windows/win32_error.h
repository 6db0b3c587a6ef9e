// The failure of a Win32 call in the agent's terms, for the Windows files of the socket, process and
// platform calls: a kind's Linux text where the code stands for one of the kinds (windows_errors.h),
// else the system's own text, which reasonText gives for the code that carries it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/os/error.h"
#include "core/os/windows_errors.h"

namespace kestrow::sys::detail {

inline Error win32Error(std::string_view op, std::string_view where, std::uint32_t error) {
  const ErrorKind kind = rules::errorKindOfWin32(error);
  if (kind != ErrorKind::other) return sysError(op, where, kind);
  return sysError(op, where, rules::codeOfWindowsError(error));
}

}  // namespace kestrow::sys::detail
