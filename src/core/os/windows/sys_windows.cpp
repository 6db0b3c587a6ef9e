// The file-system wrappers on Windows, with the Win32 and NT calls. Every path is a wire path
// ("C:/Users/ana/x.txt") turned into an extended-length one by windowsPath, so that this layer
// alone decides what a path names; names read from disk come back as UTF-8. An open relative to a
// folder's handle is NtCreateFile's with that handle as its root and FILE_OPEN_REPARSE_POINT, so
// that a reparse point swapped in there is opened itself and refused as a link, never followed.
// Every file is opened with all three share modes: the agent never keeps a user's program from
// reading, renaming or deleting what it reads. The stand-in files are in files_stand_ins.cpp, what a
// replacing file takes from the old one in files_attributes.cpp.
#include <winsock2.h>
#include <windows.h>
#include <winternl.h>
#include <winioctl.h>
#include <bcrypt.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/os/file_rules.h"
#include "core/os/platform.h"
#include "core/os/sys.h"
#include "core/os/windows/files_internal.h"
#include "core/os/windows_errors.h"
#include "core/os/windows_file_facts.h"
#include "core/os/windows_paths.h"
#include "core/os/windows_rules.h"
#include "core/os/windows_text.h"

namespace kestrow::sys {

namespace {

// What MinGW-w64's winternl.h lacks: the volume's sizes (FILE_FS_FULL_SIZE_INFORMATION, of the
// class FileFsFullSizeInformation, 7) and the NT information classes by their documented numbers.
struct FsFullSizeInformation {
  LARGE_INTEGER TotalAllocationUnits;
  LARGE_INTEGER CallerAvailableAllocationUnits;
  LARGE_INTEGER ActualAvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit;
  ULONG BytesPerSector;
};
constexpr auto fileFsFullSizeInformation = static_cast<FS_INFORMATION_CLASS>(7);
constexpr auto fileModeInformation = static_cast<FILE_INFORMATION_CLASS>(16);
// FILE_INFO_BY_HANDLE_CLASS values that MinGW-w64 declares only for a Windows version number that
// no _WIN32_WINNT reaches.
constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD fileDispositionFlagIgnoreReadOnly = 0x10;
constexpr DWORD fileRenameFlagReplaceIfExists = 0x1;
constexpr DWORD fileRenameFlagPosixSemantics = 0x2;
constexpr ULONG fileSequentialOnly = 0x4;

constexpr ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wideOf(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::string utf8Of(std::wstring_view text) {
  return rules::utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

Error madeFailure(std::string_view op, std::vector<std::string> paths, const windows::Cause& cause) {
  if (cause.kind != ErrorKind::other) {
    // The kind's errno-like code and text, as every system gives them.
    Error failure = sysError(op, "", cause.kind);
    failure.paths = std::move(paths);
    if (!cause.reason.empty()) failure.reason = std::string(cause.reason);
    return failure;
  }
  // A code that carries the Windows error, whose text is the system's own message (reasonText).
  Error failure = sysError(op, "", rules::codeOfWindowsError(cause.win32));
  failure.paths = std::move(paths);
  return failure;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The pieces every call below shares.

namespace windows {

HANDLE handleOf(int fd) {
  switch (fd) {
    case 0: return ::GetStdHandle(STD_INPUT_HANDLE);
    case standardOutput: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case standardError: return ::GetStdHandle(STD_ERROR_HANDLE);
    default: return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
  }
}

Cause win32Cause(DWORD error) { return Cause{rules::errorKindOfWin32(error), error, {}}; }

Cause lastCause() { return win32Cause(::GetLastError()); }

Cause ntCause(NTSTATUS status) {
  if (auto kind = rules::errorKindOfNtStatus(static_cast<std::uint32_t>(status))) return refusal(*kind);
  return win32Cause(::RtlNtStatusToDosError(status));
}

Error failure(std::string_view op, std::string_view path, const Cause& cause) {
  return madeFailure(op, {std::string(path)}, cause);
}

Error failure(std::string_view op, std::string_view from, std::string_view to, const Cause& cause) {
  return madeFailure(op, {std::string(from), std::string(to)}, cause);
}

std::expected<std::wstring, Cause> win32PathOf(CallPath path) {
  auto text = detail::PathAccess::forSystem(path);
  if (!text) return std::unexpected(refusal(ErrorKind::invalid));
  const auto& start = platform::startDirectory();
  auto extended = rules::windowsPath(*text, start ? std::string_view(*start) : std::string_view());
  if (!extended) {
    return std::unexpected(Cause{rules::errorKindOfRefusal(extended.error()), 0, rules::refusalReason(extended.error())});
  }
  auto wide = rules::utf16FromUtf8(*extended);
  if (!wide) return std::unexpected(refusal(ErrorKind::invalid));
  return wideOf(*wide);
}

std::expected<std::wstring, Cause> ntPathOf(CallPath path) {
  auto win32 = win32PathOf(path);
  if (!win32) return win32;
  // "\\?\" is the Win32 spelling of the NT namespace's "\??\": the same path, parsed by no one.
  (*win32)[1] = L'?';
  return win32;
}

std::optional<std::wstring> entryNameOf(const char* name) {
  std::string_view text(name);
  if (text.empty() || text.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  auto wide = rules::utf16FromUtf8(text);
  if (!wide) return std::nullopt;
  return wideOf(*wide);
}

NTSTATUS ntOpen(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                HANDLE& opened, ULONG attributes, ULONG_PTR* information) {
  opened = nullptr;
  constexpr std::size_t longest = 0x7FFF;  // a UNICODE_STRING counts bytes in 16 bits
  if (name.size() > longest) return static_cast<NTSTATUS>(0xC0000106);  // STATUS_NAME_TOO_LONG
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK status{};
  NTSTATUS result = ::NtCreateFile(&opened, access | SYNCHRONIZE, &object, &status, nullptr, attributes, shareAll,
                                   disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result != statusSuccess) opened = nullptr;
  if (information != nullptr) *information = status.Information;
  return result;
}

std::optional<FILE_ATTRIBUTE_TAG_INFO> attributeTag(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return std::nullopt;
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) info.ReparseTag = 0;
  return info;
}

bool setDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

Cause renameHandle(HANDLE handle, std::wstring_view target, bool replace) {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  // With POSIX semantics (Windows 10 1709 and later, NTFS) a rename replaces a file that programs
  // hold open, as a rename does elsewhere; older systems and other volumes refuse the flag, and get
  // the classic rename, which fails where the file it replaces is open.
  info->Flags = fileRenameFlagPosixSemantics | (replace ? fileRenameFlagReplaceIfExists : 0);
  if (::SetFileInformationByHandle(handle, fileRenameInfoEx, info, static_cast<DWORD>(buffer.size()))) return {};
  const DWORD error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    return win32Cause(error);
  }
  info->Flags = 0;
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  if (::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return {};
  return lastCause();
}

namespace {

// The length in UTF-8 bytes of the path the link `handle` holds, as the size of a link is; 0 where
// it cannot be read.
std::int64_t linkTargetLength(HANDLE handle) {
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr) || got < 8) {
    return 0;
  }
  // REPARSE_DATA_BUFFER: tag, data length, reserved; then for a symbolic link or a junction the
  // offsets and lengths of the substitute and print names, a symbolic link's flags, and the names.
  DWORD tag;
  std::memcpy(&tag, buffer.data(), sizeof tag);
  std::size_t names;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    names = 20;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = 16;
  } else {
    return 0;
  }
  USHORT field[4];
  if (got < names) return 0;
  std::memcpy(field, buffer.data() + 8, sizeof field);
  // The print name is what the user gave; a link made without one has the substitute name alone.
  USHORT offset = field[3] != 0 ? field[2] : field[0];
  USHORT length = field[3] != 0 ? field[3] : field[1];
  if (names + offset + length > got) return 0;
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), buffer.data() + names + offset, length);
  return static_cast<std::int64_t>(utf8Of(target).size());
}

}  // namespace

std::expected<Metadata, Cause> metadataOf(HANDLE handle) {
  Metadata meta;
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return std::unexpected(lastCause());
    // A pipe, a socket or the console: reading it may never reach an end.
    meta.kind = type == FILE_TYPE_UNKNOWN ? ItemKind::other : ItemKind::stream;
    meta.permissions = 0666;
    meta.links = 1;
    return meta;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(lastCause());
  std::uint32_t tag = 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (auto tagged = attributeTag(handle)) tag = tagged->ReparseTag;
  }
  meta.kind = rules::itemKindOf(info.dwFileAttributes, tag);
  meta.size = static_cast<std::int64_t>(std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  meta.modSeconds = platform::rules::unixSecondsFromFileTime(
      platform::rules::fileTimeTicks(info.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwHighDateTime));
  // The volume's serial number and the file's id within it: FILE_ID_INFO has both whole (64 and 128
  // bits, as ReFS needs); the older record has 32 and 64 bits, for volumes without the first.
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint64_t halves[2];
    std::memcpy(halves, id.FileId.Identifier, sizeof halves);
    meta.identity = {id.VolumeSerialNumber, halves[0] ^ halves[1]};
  } else {
    meta.identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  }
  // Windows has no permission bits: these stand for the read-only attribute (windows_file_facts.h).
  // Owners are security identifiers, which no number stands for: every item has owner and group 0,
  // as ownAccount is 0, so that the agent takes every file it can open for its own.
  meta.permissions = rules::permissionsOf(meta.kind, info.dwFileAttributes);
  meta.links = info.nNumberOfLinks;
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    meta.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  }
  if (meta.kind == ItemKind::link) meta.size = linkTargetLength(handle);
  meta.onlyInCloud = meta.kind == ItemKind::file && rules::contentOnlyInCloud(info.dwFileAttributes);
  return meta;
}

}  // namespace windows

using windows::Cause;
using windows::failure;
using windows::fdOf;
using windows::fileDispositionFlagDelete;
using windows::fileDispositionFlagPosixSemantics;
using windows::fileDispositionInfoEx;
using windows::handleOf;
using windows::lastCause;
using windows::ntCause;
using windows::ntOpen;
using windows::openFailureOf;
using windows::refusal;
using windows::ScopedHandle;
using windows::statusSuccess;
using windows::succeeded;

// ---------------------------------------------------------------------------------------------
// Descriptors.

namespace {

// Closes what `fd` holds: a socket with closesocket (which Winsock requires), anything else with
// CloseHandle. A file or folder is a disk handle, which no socket is; any other handle is a socket
// exactly when Winsock reads its type (a pipe or the console is not).
bool closeDescriptor(int fd, DWORD& error) {
  // The standard streams are the process's, not a descriptor's to close.
  if (fd == 0 || fd == standardOutput || fd == standardError) return true;
  HANDLE handle = handleOf(fd);
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    const auto socket = reinterpret_cast<SOCKET>(handle);
    int type = 0;
    int size = sizeof type;
    if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0) {
      if (::closesocket(socket) == 0) return true;
      error = static_cast<DWORD>(::WSAGetLastError());
      return false;
    }
  }
  if (::CloseHandle(handle)) return true;
  error = ::GetLastError();
  return false;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    DWORD ignored = 0;
    if (fd_ >= 0) closeDescriptor(fd_, ignored);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  DWORD ignored = 0;
  if (fd_ >= 0) closeDescriptor(fd_, ignored);
}

std::expected<void, Error> Fd::close(std::string_view path) {
  int fd = release();
  DWORD error = 0;
  if (fd >= 0 && !closeDescriptor(fd, error)) return std::unexpected(failure("close", path, windows::win32Cause(error)));
  return {};
}

// ---------------------------------------------------------------------------------------------
// Opens.

Error openFailure(std::string_view path, int code) {
  Error failure = sysError("open", path, code);
  failure.reason = rules::windowsOpenReason(failure.kind, reasonText(code));
  return failure;
}

Error windows::openFailureOf(std::string_view path, const Cause& cause) {
  Error made = failure("open", path, cause);
  if (std::string reason = rules::windowsOpenReason(made.kind, reasonText(made.code)); !reason.empty()) {
    made.reason = std::move(reason);
  }
  return made;
}

namespace {

// What an open asks of the item it opens.
struct OpenRequest {
  ACCESS_MASK access;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;
  bool refuseLink = false;   // a link at the name is refused, not followed
  bool wantFolder = false;   // anything but a folder is refused
  ULONG attributes = 0;      // of a file it creates
};

// Opens `name` (an NT path, or a name relative to `root`) as `request` says. A name refused as a
// link is opened as the reparse point itself, then looked at: a link fails with isALink; another
// reparse point (a OneDrive placeholder) is opened again through its own handle without the flag,
// so that its file-system filter serves its content, and is the same item by construction.
std::expected<ScopedHandle, Cause> openItem(HANDLE root, std::wstring_view name, const OpenRequest& request,
                                            ULONG_PTR* information = nullptr) {
  ScopedHandle handle;
  const ULONG options = request.options | (request.refuseLink ? FILE_OPEN_REPARSE_POINT : 0);
  NTSTATUS status = ntOpen(root, name, request.access, request.disposition, options, *handle.out(),
                           request.attributes, information);
  if (status != statusSuccess) return std::unexpected(ntCause(status));
  if (!request.refuseLink && !request.wantFolder) return handle;
  auto tag = windows::attributeTag(handle.get());
  if (!tag) return std::unexpected(lastCause());
  const ItemKind kind = rules::itemKindOf(tag->FileAttributes, tag->ReparseTag);
  if (kind == ItemKind::link && request.refuseLink) return std::unexpected(refusal(ErrorKind::isALink));
  if (request.wantFolder && kind != ItemKind::folder) return std::unexpected(refusal(ErrorKind::notAFolder));
  if (request.refuseLink && tag->ReparseTag != 0) {
    ScopedHandle served;
    status = ntOpen(handle.get(), L"", request.access, FILE_OPEN, request.options, *served.out());
    if (status != statusSuccess) return std::unexpected(ntCause(status));
    return served;
  }
  return handle;
}

std::expected<Fd, Error> openByPath(CallPath path, const OpenRequest& request) {
  auto name = windows::ntPathOf(path);
  if (!name) return std::unexpected(openFailureOf(path.text(), name.error()));
  auto opened = openItem(nullptr, *name, request);
  if (!opened) return std::unexpected(openFailureOf(path.text(), opened.error()));
  return fdOf(*opened);
}

// The wire path of the folder that holds the open item `handle`: NT names have no "..", so the
// item's path is read from its handle (where it really is, links resolved, as ".." leads elsewhere)
// and cut by one element; a drive's root is its own parent.
std::expected<std::string, Cause> parentPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(lastCause());
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length + 1);
  }
  return paths::parent(rules::wirePathFromWindows(utf8Of(path)));
}

std::expected<Fd, Error> openInFolder(int dirFd, const char* name, std::string_view pathForErrors,
                                      const OpenRequest& request) {
  if (std::strcmp(name, "..") == 0) {
    auto parent = parentPathOf(handleOf(dirFd));
    if (!parent) return std::unexpected(openFailureOf(pathForErrors, parent.error()));
    auto opened = openByPath(*parent, request);
    if (!opened) opened.error().paths = {std::string(pathForErrors)};
    return opened;
  }
  // "." is the folder itself, opened again through its own handle.
  auto entry = std::strcmp(name, ".") == 0 ? std::optional<std::wstring>(L"") : windows::entryNameOf(name);
  if (!entry) return std::unexpected(openFailureOf(pathForErrors, refusal(ErrorKind::invalid)));
  auto opened = openItem(handleOf(dirFd), *entry, request);
  if (!opened) return std::unexpected(openFailureOf(pathForErrors, opened.error()));
  return fdOf(*opened);
}

// What a folder's handle is opened with: its listing and its own metadata.
constexpr ACCESS_MASK folderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK readAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES;

}  // namespace

std::expected<Fd, Error> openFolder(CallPath path, FinalLink finalLink) {
  return openByPath(path, {.access = folderAccess, .refuseLink = finalLink == FinalLink::refuse, .wantFolder = true});
}

std::expected<Fd, Error> openFolderAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return openInFolder(dirFd, name, pathForErrors, {.access = folderAccess, .refuseLink = true, .wantFolder = true});
}

// A folder opens too, as open(2) opens one for reading; its reading then fails (readOpenFile).
std::expected<Fd, Error> openToRead(CallPath path) { return openByPath(path, {.access = readAccess}); }

std::expected<Fd, Error> openToReadAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return openInFolder(dirFd, name, pathForErrors, {.access = readAccess, .refuseLink = true});
}

// The lock file takes the folder's inherited access control list: Windows has no creation mode, and
// the folder it is made in is the user's own.
std::expected<Fd, Error> openLockFileAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return openInFolder(dirFd, name, pathForErrors,
                      {.access = FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                       .disposition = FILE_OPEN_IF,
                       .options = FILE_NON_DIRECTORY_FILE,
                       .refuseLink = true});
}

namespace {

// Opens `path` for writing, following a link there, creating a missing file (read-only where `mode`
// gives its owner no write bit) and, with `cut`, cutting an existing one to zero. An existing file
// keeps its identity, attributes, access list and streams: it is opened, never superseded (which
// clears its attributes and fails on a hidden file). A read-only file is refused as Windows refuses
// a write to it; checked here too, since an account that file modes do not bind (Wine's files under
// root) would open it.
std::expected<Fd, Error> openForWriting(CallPath path, Permissions mode, bool cut) {
  auto name = windows::ntPathOf(path);
  if (!name) return std::unexpected(openFailureOf(path.text(), name.error()));
  ULONG_PTR information = 0;
  auto opened = openItem(nullptr, *name,
                         {.access = FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL,
                          .disposition = FILE_OPEN_IF,
                          .options = FILE_NON_DIRECTORY_FILE,
                          .attributes = static_cast<ULONG>(rules::readOnlyFor(mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL)},
                         &information);
  if (!opened) return std::unexpected(openFailureOf(path.text(), opened.error()));
  if (information != FILE_CREATED) {
    auto tag = windows::attributeTag(opened->get());
    if (!tag) return std::unexpected(openFailureOf(path.text(), lastCause()));
    if ((tag->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return std::unexpected(openFailureOf(path.text(), windows::win32Cause(ERROR_ACCESS_DENIED)));
    }
    if (cut) {
      FILE_END_OF_FILE_INFO end{};
      if (!::SetFileInformationByHandle(opened->get(), FileEndOfFileInfo, &end, sizeof end)) {
        return std::unexpected(openFailureOf(path.text(), lastCause()));
      }
    }
  }
  return fdOf(*opened);
}

}  // namespace

std::expected<Fd, Error> openToRewrite(CallPath path, Permissions mode) { return openForWriting(path, mode, true); }

std::expected<Fd, Error> openToOverwrite(CallPath path, Permissions mode) { return openForWriting(path, mode, false); }

// ---------------------------------------------------------------------------------------------
// Metadata.

namespace {

constexpr ACCESS_MASK lookAccess = FILE_READ_ATTRIBUTES;

std::expected<Metadata, Error> statByPath(CallPath path, bool followLink, std::string_view op) {
  auto name = windows::ntPathOf(path);
  if (!name) return std::unexpected(failure(op, path.text(), name.error()));
  ScopedHandle handle;
  NTSTATUS status = ntOpen(nullptr, *name, lookAccess, FILE_OPEN, followLink ? 0 : FILE_OPEN_REPARSE_POINT, *handle.out());
  if (status != statusSuccess) return std::unexpected(failure(op, path.text(), ntCause(status)));
  auto meta = windows::metadataOf(handle.get());
  if (!meta) return std::unexpected(failure(op, path.text(), meta.error()));
  return *meta;
}

// The metadata of the folder that holds the open folder `dirFd` (see parentPathOf).
std::expected<Metadata, Error> parentMetadata(int dirFd, std::string_view pathForErrors) {
  auto parent = parentPathOf(handleOf(dirFd));
  if (!parent) return std::unexpected(failure("lstat", pathForErrors, parent.error()));
  auto meta = statByPath(*parent, false, "lstat");
  if (!meta) meta.error().paths = {std::string(pathForErrors)};
  return meta;
}

}  // namespace

std::expected<Metadata, Error> stat(CallPath path) { return statByPath(path, true, "stat"); }

std::expected<Metadata, Error> lstat(CallPath path) { return statByPath(path, false, "lstat"); }

std::expected<Metadata, Error> fstat(int fd, std::string_view pathForErrors) {
  auto meta = windows::metadataOf(handleOf(fd));
  if (!meta) return std::unexpected(failure("stat", pathForErrors, meta.error()));
  return *meta;
}

std::expected<Metadata, Error> lstatAt(int dirFd, const char* name, std::string_view pathForErrors) {
  if (std::strcmp(name, ".") == 0) return fstat(dirFd, pathForErrors);
  if (std::strcmp(name, "..") == 0) return parentMetadata(dirFd, pathForErrors);
  auto entry = windows::entryNameOf(name);
  if (!entry) return std::unexpected(failure("lstat", pathForErrors, refusal(ErrorKind::invalid)));
  ScopedHandle handle;
  NTSTATUS status = ntOpen(handleOf(dirFd), *entry, lookAccess, FILE_OPEN, FILE_OPEN_REPARSE_POINT, *handle.out());
  if (status != statusSuccess) return std::unexpected(failure("lstat", pathForErrors, ntCause(status)));
  auto meta = windows::metadataOf(handle.get());
  if (!meta) return std::unexpected(failure("lstat", pathForErrors, meta.error()));
  return *meta;
}

// ---------------------------------------------------------------------------------------------
// Folders made, names moved and removed.

// The folder takes its parent's inheritable access control list: Windows has no mode to give it.
std::expected<void, Error> mkdir(CallPath path, Permissions) {
  auto name = windows::win32PathOf(path);
  if (!name) return std::unexpected(failure("mkdir", path.text(), name.error()));
  if (!::CreateDirectoryW(name->c_str(), nullptr)) return std::unexpected(failure("mkdir", path.text(), lastCause()));
  return {};
}

namespace {

// Renames what `from` names itself (a link there is renamed, not followed) to `to`.
std::expected<void, Error> renamePath(CallPath from, CallPath to, bool replace) {
  auto source = windows::ntPathOf(from);
  if (!source) return std::unexpected(failure("rename", from.text(), to.text(), source.error()));
  auto target = windows::ntPathOf(to);
  if (!target) return std::unexpected(failure("rename", from.text(), to.text(), target.error()));
  ScopedHandle handle;
  NTSTATUS status = ntOpen(nullptr, *source, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT, *handle.out());
  if (status != statusSuccess) return std::unexpected(failure("rename", from.text(), to.text(), ntCause(status)));
  // Two spellings of one name ("x/./a" and "x/a") are one entry: renaming it onto itself does
  // nothing and succeeds, as rename does on the other systems. Names that differ only in case are
  // renamed, so that the new spelling is the one the folder shows.
  if (*source == *target) return {};
  if (Cause renamed = windows::renameHandle(handle.get(), *target, replace); !succeeded(renamed)) {
    return std::unexpected(failure("rename", from.text(), to.text(), renamed));
  }
  return {};
}

// Removes the item open as `handle` once it is closed; its name goes at once where the volume can
// (POSIX semantics: what other programs hold open keeps its content, the name is free), else when
// the last handle on it closes. A read-only file goes as a file of mode 0444 goes elsewhere: the
// attribute guards its content, not its name.
Cause removeOpened(HANDLE handle, bool readOnly) {
  FILE_DISPOSITION_INFO_EX disposition{};
  disposition.Flags = fileDispositionFlagDelete | fileDispositionFlagPosixSemantics | fileDispositionFlagIgnoreReadOnly;
  if (::SetFileInformationByHandle(handle, fileDispositionInfoEx, &disposition, sizeof disposition)) return {};
  const DWORD error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    return windows::win32Cause(error);
  }
  FILE_BASIC_INFO basic{};
  if (readOnly) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return lastCause();
  }
  if (windows::setDeleteOnClose(handle, true)) return {};
  Cause refused = lastCause();
  if (readOnly) {
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  return refused;
}

// Removes `name` (an NT path, or a name relative to `root`): a folder when `folder` says so (an
// empty one, never through a link), else anything but a folder, a link itself included.
Cause removeItem(HANDLE root, std::wstring_view name, bool folder) {
  ScopedHandle handle;
  NTSTATUS status = ntOpen(root, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT, *handle.out());
  // The right to change its attributes is only for a read-only file on an older system; an item the
  // account may remove but not change is removed without it.
  if (status != statusSuccess && ntCause(status).kind == ErrorKind::permission) {
    status = ntOpen(root, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT, *handle.out());
  }
  if (status != statusSuccess) return ntCause(status);
  auto tag = windows::attributeTag(handle.get());
  if (!tag) return lastCause();
  const ItemKind kind = rules::itemKindOf(tag->FileAttributes, tag->ReparseTag);
  // As rmdir(2) refuses a link to a folder (ENOTDIR) and unlink(2) a folder (EISDIR).
  if (folder && kind != ItemKind::folder) return refusal(ErrorKind::notAFolder);
  if (!folder && kind == ItemKind::folder) return refusal(ErrorKind::isAFolder);
  return removeOpened(handle.get(), (tag->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0);
}

std::expected<void, Error> removePath(CallPath path, bool folder, std::string_view op) {
  auto name = windows::ntPathOf(path);
  if (!name) return std::unexpected(failure(op, path.text(), name.error()));
  if (Cause removed = removeItem(nullptr, *name, folder); !succeeded(removed)) {
    return std::unexpected(failure(op, path.text(), removed));
  }
  return {};
}

std::expected<void, Error> removeInFolder(int dirFd, const char* name, std::string_view pathForErrors, bool folder,
                                          std::string_view op) {
  auto entry = windows::entryNameOf(name);
  if (!entry) return std::unexpected(failure(op, pathForErrors, refusal(ErrorKind::invalid)));
  if (Cause removed = removeItem(handleOf(dirFd), *entry, folder); !succeeded(removed)) {
    return std::unexpected(failure(op, pathForErrors, removed));
  }
  return {};
}

}  // namespace

std::expected<void, Error> rename(CallPath from, CallPath to) { return renamePath(from, to, true); }

// A rename that never replaces is one step on every Windows volume.
std::expected<void, Error> renameNoReplace(CallPath from, CallPath to) { return renamePath(from, to, false); }

std::expected<void, Error> unlink(CallPath path) { return removePath(path, false, "unlink"); }

std::expected<void, Error> rmdir(CallPath path) { return removePath(path, true, "rmdir"); }

std::expected<void, Error> unlinkAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return removeInFolder(dirFd, name, pathForErrors, false, "unlink");
}

std::expected<void, Error> rmdirAt(int dirFd, const char* name, std::string_view pathForErrors) {
  return removeInFolder(dirFd, name, pathForErrors, true, "rmdir");
}


// Windows has no permission bits: the mode gives a file the read-only attribute or takes it away
// (windows_file_facts.h), and a folder, on which Windows ignores that attribute, nothing.
std::expected<void, Error> changeMode(int fd, Permissions mode, std::string_view pathForErrors) {
  HANDLE handle = handleOf(fd);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return std::unexpected(failure("chmod", pathForErrors, lastCause()));
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (rules::readOnlyFor(mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == basic.FileAttributes) return {};
  FILE_BASIC_INFO given{};
  given.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &given, sizeof given)) {
    return std::unexpected(failure("chmod", pathForErrors, lastCause()));
  }
  return {};
}

// Every item's group is 0 (see metadataOf), so there is never another to give.
std::expected<void, Error> changeGroup(int, GroupId, std::string_view) { return {}; }

AccountId ownAccount() { return 0; }

// ---------------------------------------------------------------------------------------------
// Content.

namespace {

constexpr DWORD largestStep = 1 << 30;  // ReadFile and WriteFile count in 32 bits

// Runs `call` with an OVERLAPPED at `offset` on a synchronous handle, which does the transfer there
// but also moves the file position: the position is put back, so that read and writeAll go on where
// they were (as pread and pwrite leave it).
template <typename Call>
BOOL atOffset(HANDLE handle, std::uint64_t offset, Call call) {
  LARGE_INTEGER here{};
  const bool positioned = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT) != 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  BOOL done = call(&at);
  const DWORD error = ::GetLastError();
  if (positioned) ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
  ::SetLastError(error);
  return done;
}

// Whether a failed read is the end of what there is to read: the end of a file, or a pipe whose
// writer has gone.
bool atEnd(DWORD error) { return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE; }

// Writes `data` to the console `handle` as UTF-16, which the console shows whatever its code page;
// false where it is no console or the text no UTF-8.
bool writeConsole(HANDLE handle, std::string_view data) {
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return false;
  auto wide = rules::utf16FromUtf8(data);
  if (!wide) return false;
  for (std::size_t done = 0; done < wide->size();) {
    DWORD written = 0;
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(wide->size() - done, 16 * 1024));
    if (!::WriteConsoleW(handle, wide->data() + done, step, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

std::expected<std::size_t, Error> read(int fd, char* buffer, std::size_t size, std::string_view pathForErrors) {
  DWORD got = 0;
  if (!::ReadFile(handleOf(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, largestStep)), &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (atEnd(error)) return 0;
    return std::unexpected(failure("read", pathForErrors, windows::win32Cause(error)));
  }
  return got;
}

std::expected<std::size_t, Error> readAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                                         std::string_view pathForErrors) {
  HANDLE handle = handleOf(fd);
  DWORD got = 0;
  const DWORD step = static_cast<DWORD>(std::min<std::size_t>(size, largestStep));
  if (!atOffset(handle, offset, [&](OVERLAPPED* at) { return ::ReadFile(handle, buffer, step, &got, at); })) {
    const DWORD error = ::GetLastError();
    if (atEnd(error)) return 0;
    return std::unexpected(failure("read", pathForErrors, windows::win32Cause(error)));
  }
  return got;
}

std::expected<void, Error> writeAll(int fd, std::string_view data, std::string_view pathForErrors) {
  HANDLE handle = handleOf(fd);
  if ((fd == standardOutput || fd == standardError) && writeConsole(handle, data)) return {};
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(data.size(), largestStep));
    if (!::WriteFile(handle, data.data(), step, &written, nullptr)) {
      return std::unexpected(failure("write", pathForErrors, lastCause()));
    }
    data.remove_prefix(written);
  }
  return {};
}

std::expected<void, Error> writeAllAt(int fd, std::string_view data, std::uint64_t offset,
                                      std::string_view pathForErrors) {
  HANDLE handle = handleOf(fd);
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(data.size(), largestStep));
    if (!atOffset(handle, offset, [&](OVERLAPPED* at) { return ::WriteFile(handle, data.data(), step, &written, at); })) {
      return std::unexpected(failure("write", pathForErrors, lastCause()));
    }
    data.remove_prefix(written);
    offset += written;
  }
  return {};
}

std::expected<void, Error> resize(int fd, std::uint64_t size, std::string_view pathForErrors) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end)) {
    return std::unexpected(failure("truncate", pathForErrors, lastCause()));
  }
  return {};
}

std::expected<std::string, Error> readOpenFile(int fd, std::string_view pathForErrors) {
  auto st = fstat(fd, pathForErrors);
  if (!st) return std::unexpected(st.error());
  if (st->kind != ItemKind::file) return std::unexpected(sysError("read", pathForErrors, ErrorKind::invalid));
  std::string content;
  char buffer[16384];
  for (;;) {
    auto n = read(fd, buffer, sizeof buffer, pathForErrors);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
}

// Through a buffer: Windows copies a range inside the system only between clones of one ReFS volume.
std::expected<void, Error> copyRange(int fromFd, int toFd, std::uint64_t offset, std::uint64_t count,
                                     std::string_view toPathForErrors) {
  std::string buffer(std::min<std::uint64_t>(count, 256 * 1024), '\0');
  for (std::uint64_t done = 0; done < count;) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, buffer.size()));
    auto n = readAt(fromFd, buffer.data(), step, offset + done, toPathForErrors);
    if (!n) return std::unexpected(Error{"write", {std::string(toPathForErrors)}, n.error().code, n.error().reason, n.error().kind});
    // The source ended early: it was cut while being copied.
    if (*n == 0) return std::unexpected(sysError("write", toPathForErrors, ErrorKind::inputOutput));
    auto written = writeAllAt(toFd, std::string_view(buffer.data(), *n), offset + done, toPathForErrors);
    if (!written) return written;
    done += *n;
  }
  return {};
}

// A file given back blocks must be sparse first; NTFS then frees the whole clusters inside the range
// and zeroes the rest. Only where both steps succeed.
bool releaseRange(int fd, std::uint64_t offset, std::uint64_t count) {
  HANDLE handle = handleOf(fd);
  DWORD got = 0;
  FILE_SET_SPARSE_BUFFER sparse{};
  sparse.SetSparse = TRUE;
  if (!::DeviceIoControl(handle, FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &got, nullptr)) return false;
  FILE_ZERO_DATA_INFORMATION range{};
  range.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(offset + count);
  return ::DeviceIoControl(handle, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &got, nullptr) != 0;
}

std::expected<std::uint64_t, Error> freeRoom(int fd, std::string_view pathForErrors) {
  FsFullSizeInformation size{};
  IO_STATUS_BLOCK status{};
  NTSTATUS result = ::NtQueryVolumeInformationFile(handleOf(fd), &status, &size, sizeof size, fileFsFullSizeInformation);
  if (result != statusSuccess) return std::unexpected(failure("statfs", pathForErrors, ntCause(result)));
  // What this account may still use: its quota's share where a quota applies.
  return static_cast<std::uint64_t>(size.CallerAvailableAllocationUnits.QuadPart) * size.SectorsPerAllocationUnit *
         size.BytesPerSector;
}

// A file that is not sparse has every byte of its size allocated (NTFS gives an extended file its
// clusters): no holes. A sparse one has its free room checked against what its holes could need.
std::expected<void, Error> fillHoles(int fd, std::uint64_t count, std::string_view pathForErrors) {
  HANDLE handle = handleOf(fd);
  auto tag = windows::attributeTag(handle);
  if (!tag) return std::unexpected(failure("write", pathForErrors, lastCause()));
  if ((tag->FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) return {};
  auto st = fstat(fd, pathForErrors);
  if (!st) return std::unexpected(st.error());
  std::uint64_t within = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(st->size));
  if (st->allocated >= within) return {};
  auto available = freeRoom(fd, pathForErrors);
  if (!available) return std::unexpected(available.error());
  if (*available < within - st->allocated) return std::unexpected(sysError("write", pathForErrors, ErrorKind::noSpace));
  return {};
}

// The system's own hint for a file read once from start to end (FILE_SEQUENTIAL_ONLY, which
// CreateFile's FILE_FLAG_SEQUENTIAL_SCAN sets), given to the open handle.
void adviseSequential(int fd) {
  HANDLE handle = handleOf(fd);
  ULONG mode = 0;
  IO_STATUS_BLOCK status{};
  if (::NtQueryInformationFile(handle, &status, &mode, sizeof mode, fileModeInformation) != statusSuccess) return;
  mode |= fileSequentialOnly;
  ::NtSetInformationFile(handle, &status, &mode, sizeof mode, fileModeInformation);
}

// Large pages on Windows need the "lock pages in memory" privilege and memory allocated for them
// from the start: nothing to advise.
void adviseFilledWhole(void*, std::size_t) {}

// One exclusive byte-range lock far past any content: Windows' locks are mandatory (a locked range
// refuses other handles' reads and writes), and the lock is only to exclude other lockers, as
// flock's advisory lock does. It goes with the handle when that closes.
std::expected<bool, Error> tryLock(int fd, std::string_view pathForErrors) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0;
  at.OffsetHigh = 0x7FFFFFFF;
  if (::LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  return std::unexpected(failure("lock", pathForErrors, windows::win32Cause(error)));
}

// ---------------------------------------------------------------------------------------------
// Folder readings.

namespace {

// Reads the directory records of the folder `handle` from its first entry, passing each record
// with its name and its reparse tag to `add`.
template <typename Add>
std::expected<void, Error> readDirectory(HANDLE handle, std::string_view pathForErrors, Add add) {
  std::vector<unsigned char> storage(64 * 1024 + 8);
  unsigned char* buffer = storage.data();
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;; kind = FileFullDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(handle, kind, buffer, 64 * 1024)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) return {};
      return std::unexpected(failure("readdirent", pathForErrors, windows::win32Cause(error)));
    }
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      // The record keeps a reparse point's tag where its extended attributes' size would be.
      const DWORD tag = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry->EaSize : 0;
      if (name != L"." && name != L"..") add(name, *entry, tag);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

}  // namespace

std::expected<void, Error> readFolderNames(int dirFd, std::string_view pathForErrors, FolderNames& out) {
  out.clear();
  return readDirectory(handleOf(dirFd), pathForErrors, [&](std::wstring_view wide, const FILE_FULL_DIR_INFO& entry, DWORD tag) {
    const std::string name = utf8Of(wide);
    const auto offset = static_cast<std::uint32_t>(out.bytes.size());
    out.names.push_back({offset, static_cast<std::uint32_t>(name.size()), rules::entryTypeOf(entry.FileAttributes, tag)});
    out.bytes.append(name.c_str(), name.size() + 1);  // with its NUL
    // The record holds what a look at the entry itself gives (windows::metadataOf, from the same
    // fields), so that walks and listings need no open per name; but for a reparse point, whose
    // size as a link or whose kind only its own data tell, which is looked at as before.
    if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
    EntryFacts facts;
    facts.kind = rules::itemKindOf(entry.FileAttributes, 0);
    facts.size = entry.EndOfFile.QuadPart;
    facts.modSeconds = platform::rules::unixSecondsFromFileTime(entry.LastWriteTime.QuadPart);
    out.facts.emplace_back(offset, facts);
  });
}

std::expected<std::vector<FolderEntry>, Error> readFolderEntries(int dirFd, std::string_view pathForErrors) {
  FolderNames names;
  if (auto read = readFolderNames(dirFd, pathForErrors, names); !read) return std::unexpected(read.error());
  std::vector<FolderEntry> entries;
  entries.reserve(names.names.size());
  for (const auto& name : names.names) entries.push_back(FolderEntry{std::string(names.view(name)), name.type, names.factsOf(name)});
  return entries;
}

// ---------------------------------------------------------------------------------------------
// The process.

std::expected<void, Error> fillRandom(unsigned char* buffer, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ULONG step = static_cast<ULONG>(std::min<std::size_t>(size - done, 1 << 20));
    NTSTATUS result = ::BCryptGenRandom(nullptr, buffer + done, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (result != statusSuccess) {
      return std::unexpected(madeFailure("BCryptGenRandom", {}, ntCause(result)));
    }
    done += step;
  }
  return {};
}

// Windows has no limit on a process's open handles to raise: its handle table grows as needed (to
// about sixteen million). The C run time's limit (_setmaxstdio) is on its FILE streams, which the
// agent does not use.
void raiseOpenFileLimit() {}

// Nothing to set: the Windows heap gives a block of 512 KiB or more back to the system as soon as
// it is freed (it has its own mapping), and decommits the free room of its segments past a small
// threshold by itself, on every thread's allocations alike.
void giveFreedMemoryBack() {}

// The processors of this process's affinity mask, within its processor group (a process runs in
// one group of up to 64 unless it asks for more, which the agent does not).
std::size_t usableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  return std::max<std::size_t>(static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process))), 1);
}

}  // namespace kestrow::sys
