// Shared by the Windows layer's own files only (sys_windows, files_stand_ins, files_attributes): the
// descriptor's handle, the failure of a Win32 or NT call as an Error, wire paths as the system opens
// them, and the one NT open that every open relative to a folder's handle goes through.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/error.h"
#include "core/os/sys.h"

namespace kestrow::sys::detail {

// The one way from a CallPath to the text a system call is given.
struct PathAccess {
  // The path's text, or nothing when it holds a NUL byte and so names nothing.
  static std::optional<std::string_view> forSystem(CallPath path) {
    if (std::memchr(path.data_, '\0', path.size_) != nullptr) return std::nullopt;
    return std::string_view(path.data_, path.size_);
  }
};

}  // namespace kestrow::sys::detail

namespace kestrow::sys::windows {

// The handle a descriptor holds. Windows documents that a handle fits in 32 bits and may be
// truncated and sign-extended (as 32- and 64-bit processes share them), so the int holds it whole;
// 0, 1 and 2, which no handle is (handles are multiples of 4), stand for the standard streams.
HANDLE handleOf(int fd);
// The descriptor that holds `handle`.
inline int descriptorOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

// The NT and Win32 values the layer's files share that MinGW-w64 does not declare: NTSTATUS success,
// the extended-attribute record's class, and FILE_DISPOSITION_INFO_EX's class and flags (declared
// there only for a Windows version number that no _WIN32_WINNT reaches).
inline constexpr NTSTATUS statusSuccess = 0;
inline constexpr auto fileEaInformation = static_cast<FILE_INFORMATION_CLASS>(7);
inline constexpr auto fileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
inline constexpr DWORD fileDispositionFlagDelete = 0x1;
inline constexpr DWORD fileDispositionFlagPosixSemantics = 0x2;

// A handle closed when it goes out of scope, for the handles the layer opens for one call.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A descriptor for a handle just opened, which the caller owns from now on.
inline Fd fdOf(ScopedHandle& handle) { return Fd(windows::descriptorOf(handle.release())); }


// Why a call failed: the kind the agent tells apart or, for `other`, the Win32 error behind it, and
// the agent's own reason where it refused before any call (a path Windows cannot name).
struct Cause {
  ErrorKind kind = ErrorKind::other;
  DWORD win32 = 0;
  std::string_view reason;
};
Cause win32Cause(DWORD error);
Cause lastCause();  // GetLastError's
Cause ntCause(NTSTATUS status);
inline Cause refusal(ErrorKind kind) { return Cause{kind, 0, {}}; }
// Whether a call whose cause is `cause` succeeded: an empty cause stands for no failure.
inline bool succeeded(const Cause& cause) { return cause.kind == ErrorKind::other && cause.win32 == 0; }

// "op path: reason" for `cause`: with the text every system gives a kind the agent tells apart
// (and its errno-like code), else with the system's own message and a code that carries its error.
Error failure(std::string_view op, std::string_view path, const Cause& cause);
Error failure(std::string_view op, std::string_view from, std::string_view to, const Cause& cause);
// The failure of an open of `path`, with what the user can do where the system's text does not say.
Error openFailureOf(std::string_view path, const Cause& cause);

// The NT path ("\??\C:\...") that the wire path `path` names: cleaned and made absolute by
// windowsPath against the start folder, then UTF-16. A path holding a NUL byte, one Windows cannot
// name and one that is no UTF-8 fail with their cause.
std::expected<std::wstring, Cause> ntPathOf(CallPath path);
// The same as a Win32 extended-length path ("\\?\C:\...").
std::expected<std::wstring, Cause> win32PathOf(CallPath path);
// The UTF-16 form of one entry's name in a folder; nothing for a name that is not one element
// (empty, holding a separator) or no UTF-8: such a name never reaches the system.
std::optional<std::wstring> entryNameOf(const char* name);

// Opens `name`, an NT path or, with `root`, a name relative to the open folder `root`, with
// NtCreateFile: synchronous, every share mode given (so that the agent never keeps a user's program
// from reading, renaming or deleting what it holds open), names compared without regard to case as
// the Win32 calls do. `information` gets what the open did (FILE_CREATED, FILE_OPENED...).
NTSTATUS ntOpen(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                HANDLE& opened, ULONG attributes = 0, ULONG_PTR* information = nullptr);

// The attributes and reparse tag of an open item.
std::optional<FILE_ATTRIBUTE_TAG_INFO> attributeTag(HANDLE handle);

// The metadata of the open item `handle` in the agent's terms.
std::expected<Metadata, Cause> metadataOf(HANDLE handle);

// Sets or clears the delete disposition of the open file: set, the file goes when its last handle
// closes, also when this process is killed.
bool setDeleteOnClose(HANDLE handle, bool remove);

// Gives the open item `handle` the name `target` (an NT path) on its volume, replacing what has that
// name when `replace` says so and, where the volume can, while programs hold that file open.
Cause renameHandle(HANDLE handle, std::wstring_view target, bool replace);

}  // namespace kestrow::sys::windows
