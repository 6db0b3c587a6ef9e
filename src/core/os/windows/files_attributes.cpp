// What a replacing file takes from the file it replaces on Windows: its attributes, creation time,
// access control list and alternate data streams, or, where any of that cannot be given alike, a
// refusal that sends the write in place.
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>

#include <optional>
#include <string>
#include <vector>

#include "core/os/sys.h"
#include "core/os/windows/files_internal.h"
#include "core/os/windows_file_facts.h"

namespace kestrow::sys {

using windows::fileEaInformation;
using windows::handleOf;
using windows::ntOpen;
using windows::ScopedHandle;
using windows::statusSuccess;

namespace {

// The access control entries of `acl`, each as its bytes, those inherited or not.
std::vector<std::string> entriesOf(PACL acl, bool inherited) {
  std::vector<std::string> entries;
  if (acl == nullptr) return entries;
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* ace = nullptr;
    if (!::GetAce(acl, index, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (((header->AceFlags & INHERITED_ACE) != 0) != inherited) continue;
    entries.emplace_back(static_cast<const char*>(ace), header->AceSize);
  }
  return entries;
}

struct Dacl {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  bool isProtected = false;
  Dacl() = default;
  Dacl(const Dacl&) = delete;
  Dacl& operator=(const Dacl&) = delete;
  ~Dacl() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
};

bool readDacl(HANDLE handle, Dacl& dacl) {
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl.acl, nullptr,
                        &dacl.descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(dacl.descriptor, &control, &revision)) return false;
  dacl.isProtected = (control & SE_DACL_PROTECTED) != 0;
  return true;
}

// Gives `to` the access control list of `from`. A list that inherits from the folder keeps its own
// entries and takes what the folder gives now, which must be what the old file inherited: where it
// is not (the folder's list changed since, or the file came from elsewhere), only the write in
// place keeps the old file's access.
bool matchDacl(HANDLE from, HANDLE to) {
  Dacl old, fresh;
  if (!readDacl(from, old) || !readDacl(to, fresh)) return false;
  if (old.acl == nullptr) return fresh.acl == nullptr;  // a null list grants everyone everything
  if (!old.isProtected && entriesOf(old.acl, true) != entriesOf(fresh.acl, true)) return false;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | (old.isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (::SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, old.acl, nullptr) != ERROR_SUCCESS) return false;
  Dacl given;
  return readDacl(to, given) && given.isProtected == old.isProtected &&
         entriesOf(given.acl, false) == entriesOf(old.acl, false) && entriesOf(given.acl, true) == entriesOf(old.acl, true);
}

// The alternate data streams of the open file `handle` (":Zone.Identifier:$DATA"), the unnamed one
// left out; nothing where they cannot be read. A volume without streams (FAT) has none.
std::optional<std::vector<std::wstring>> streamsOf(HANDLE handle) {
  std::vector<unsigned char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 6; ++attempt, buffer.resize(buffer.size() * 4)) {
    if (!::GetFileInformationByHandleEx(handle, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_MORE_DATA) continue;
      if (error == ERROR_HANDLE_EOF) return std::vector<std::wstring>();  // no stream at all
      if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        return std::vector<std::wstring>();
      }
      return std::nullopt;
    }
    std::vector<std::wstring> names;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
      std::wstring name(entry->StreamName, entry->StreamNameLength / sizeof(wchar_t));
      if (name != L"::$DATA") names.push_back(std::move(name));
      if (entry->NextEntryOffset == 0) return names;
      at += entry->NextEntryOffset;
    }
  }
  return std::nullopt;
}

// Copies the stream `name` of the file `from` to the file `to`, through handles opened relative to
// the files' own.
bool copyStream(HANDLE from, HANDLE to, const std::wstring& name) {
  ScopedHandle source, target;
  if (ntOpen(from, name, FILE_READ_DATA, FILE_OPEN, FILE_NON_DIRECTORY_FILE, *source.out()) != statusSuccess) return false;
  if (ntOpen(to, name, FILE_WRITE_DATA, FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE, *target.out()) != statusSuccess) {
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD put = 0;
    if (!::WriteFile(target.get(), buffer.data(), got, &put, nullptr) || put != got) return false;
  }
}

// Whether the file `handle` has extended attributes (WSL's Unix metadata keeps its owner and mode
// there), which no Win32 call copies; a volume without them has none.
std::optional<bool> hasExtendedAttributes(HANDLE handle) {
  ULONG size = 0;
  IO_STATUS_BLOCK status{};
  NTSTATUS result = ::NtQueryInformationFile(handle, &status, &size, sizeof size, fileEaInformation);
  if (result == statusSuccess) return size != 0;
  const DWORD error = ::RtlNtStatusToDosError(result);
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return false;
  return std::nullopt;
}

}  // namespace

// The old file's attributes (hidden, system, archive, not indexed), its creation time, its access
// control list and its alternate data streams (a download's zone mark among them). Its owner, which
// only a backup operator could give, its object id and its short name are the new file's own.
bool matchAttributes(int fromFd, int toFd) {
  HANDLE from = handleOf(fromFd);
  HANDLE to = handleOf(toFd);
  FILE_BASIC_INFO old{}, fresh{};
  if (!::GetFileInformationByHandleEx(from, FileBasicInfo, &old, sizeof old) ||
      !::GetFileInformationByHandleEx(to, FileBasicInfo, &fresh, sizeof fresh)) {
    return false;
  }
  auto attributes = rules::replacementAttributes(old.FileAttributes, fresh.FileAttributes);
  if (!attributes) return false;
  auto extended = hasExtendedAttributes(from);
  if (!extended || *extended) return false;
  auto oldStreams = streamsOf(from);
  auto freshStreams = streamsOf(to);
  if (!oldStreams || !freshStreams || !freshStreams->empty()) return false;
  for (const std::wstring& name : *oldStreams) {
    if (!copyStream(from, to, name)) return false;
  }
  if (!matchDacl(from, to)) return false;
  FILE_BASIC_INFO given{};
  given.CreationTime = old.CreationTime;  // the other times (0) are left as they are
  given.FileAttributes = *attributes;
  return ::SetFileInformationByHandle(to, FileBasicInfo, &given, sizeof given) != 0;
}

}  // namespace kestrow::sys
