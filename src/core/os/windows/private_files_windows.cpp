// Private items on Windows: the owner's SID and the access list decide (private_item_rules.h), and
// making an item private gives it a protected list of one entry, the agent's user SID with every
// right. The descriptors the other calls open carry no right to read or change an access list, so
// each call here opens the same item again through its handle (an empty name relative to it), with
// just the rights it needs.
#include "core/os/private_items.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <span>
#include <vector>

#include "core/os/windows/files_internal.h"
#include "core/os/windows/owned_handle.h"
#include "core/os/windows/user_sid.h"
#include "core/os/windows_tcp_table.h"

namespace kestrow::sys {

namespace {

using windows::Cause;

struct LocalFreeing {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

std::string sidTextOf(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  return rules::sidText(std::span(static_cast<const std::uint8_t*>(sid), ::GetLengthSid(sid)));
}

// The item open as `handle` opened again with `access` (READ_CONTROL, WRITE_DAC), or why not.
std::expected<detail::OwnedHandle, Cause> reopened(HANDLE handle, ACCESS_MASK access) {
  HANDLE again = nullptr;
  NTSTATUS status = windows::ntOpen(handle, L"", access, FILE_OPEN, 0, again);
  if (status < 0) return std::unexpected(windows::ntCause(status));
  return detail::OwnedHandle(again);
}

// The item `path` names opened with `access` and the NT open's `options`.
std::expected<detail::OwnedHandle, Cause> openedByPath(CallPath path, ACCESS_MASK access, ULONG options) {
  auto name = windows::ntPathOf(path);
  if (!name) return std::unexpected(name.error());
  HANDLE opened = nullptr;
  NTSTATUS status = windows::ntOpen(nullptr, *name, access, FILE_OPEN, options, opened);
  if (status < 0) return std::unexpected(windows::ntCause(status));
  return detail::OwnedHandle(opened);
}

// The access list of `dacl` in the rules' terms. An entry of a type other than the plain allowing and
// denying ones (an object or conditional entry, whose trustee and rights are not read here) is kept
// as `other`.
rules::AccessList accessListOf(PACL dacl, SECURITY_DESCRIPTOR_CONTROL control) {
  rules::AccessList list;
  list.present = dacl != nullptr;
  list.isProtected = (control & SE_DACL_PROTECTED) != 0;
  if (dacl == nullptr) return list;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    rules::AccessEntry entry;
    entry.type = rules::AccessEntry::other;
    if (!::GetAce(dacl, index, &ace)) {
      list.entries.push_back(std::move(entry));
      continue;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    entry.flags = header->AceFlags;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Both types lay out their mask and SID alike.
      const auto* plain = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      entry.type = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? rules::AccessEntry::allow : rules::AccessEntry::deny;
      entry.mask = plain->Mask;
      entry.sid = sidTextOf(const_cast<DWORD*>(&plain->SidStart));
    }
    list.entries.push_back(std::move(entry));
  }
  return list;
}

// The SID the items this process makes get as their owner: its token's default owner.
std::string defaultOwnerSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  detail::OwnedHandle held(token);
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenOwner, nullptr, 0, &needed);
  std::vector<DWORD> buffer((needed + sizeof(DWORD) - 1) / sizeof(DWORD));  // the record holds a pointer
  if (needed == 0 || !::GetTokenInformation(token, TokenOwner, buffer.data(), needed, &needed)) return {};
  return sidTextOf(reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner);
}

// Who may reach the item open as `handle` (with READ_CONTROL), a folder where `folder` says so.
std::expected<ItemReach, Error> reachOfHandle(HANDLE handle, bool folder, std::string_view pathForErrors) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return std::unexpected(windows::failure("stat", pathForErrors, windows::win32Cause(error)));
  std::unique_ptr<void, LocalFreeing> held(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) control = 0;
  const rules::AgentSids self{ownAccountName(), defaultOwnerSid()};
  return rules::reachFromAccessList(sidTextOf(owner), accessListOf(dacl, control), self, folder);
}

// Gives the item open as `handle` (with WRITE_DAC, WRITE_OWNER and READ_CONTROL) the private access
// list, in place of the one it had and of what the folder above passes down, and the user as its
// owner (an elevated copy's items are the Administrators group's until then).
std::expected<void, Error> givePrivateList(HANDLE handle, bool folder, std::string_view pathForErrors) {
  std::vector<std::uint8_t> sid = detail::ownUserSid();
  if (sid.empty() || !::IsValidSid(sid.data())) {
    return std::unexpected(windows::failure("chmod", pathForErrors, windows::win32Cause(ERROR_NO_SUCH_USER)));
  }
  const rules::PrivateEntry entry = rules::privateEntryFor(folder, ownAccountName());
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid.data());
  std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));  // an ACL is DWORD-aligned
  auto* acl = reinterpret_cast<PACL>(storage.data());
  if (!::InitializeAcl(acl, size, ACL_REVISION) ||
      !::AddAccessAllowedAceEx(acl, ACL_REVISION, entry.inheritance, entry.mask, sid.data())) {
    return std::unexpected(windows::failure("chmod", pathForErrors, windows::lastCause()));
  }
  DWORD error = ::SetSecurityInfo(handle, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  sid.data(), nullptr, acl, nullptr);
  if (error != ERROR_SUCCESS) return std::unexpected(windows::failure("chmod", pathForErrors, windows::win32Cause(error)));
  return {};
}

}  // namespace

std::string ownAccountName() { return rules::sidText(detail::ownUserSid()); }

std::expected<ItemReach, Error> reachOf(int fd, const Metadata& meta, std::string_view pathForErrors) {
  auto handle = reopened(windows::handleOf(fd), READ_CONTROL);
  if (!handle) return std::unexpected(windows::failure("stat", pathForErrors, handle.error()));
  return reachOfHandle(handle->get(), meta.kind == ItemKind::folder, pathForErrors);
}

std::expected<ItemReach, Error> reachOfPath(CallPath path, const Metadata& meta) {
  auto handle = openedByPath(path, READ_CONTROL, 0);
  if (!handle) return std::unexpected(windows::failure("stat", path.text(), handle.error()));
  return reachOfHandle(handle->get(), meta.kind == ItemKind::folder, path.text());
}

std::expected<void, Error> makePrivate(int fd, const Metadata& meta, std::string_view pathForErrors) {
  auto handle = reopened(windows::handleOf(fd), WRITE_DAC | WRITE_OWNER | READ_CONTROL);
  if (!handle) return std::unexpected(windows::failure("chmod", pathForErrors, handle.error()));
  return givePrivateList(handle->get(), meta.kind == ItemKind::folder, pathForErrors);
}

std::expected<void, Error> replacePrivateFile(CallPath path, std::string_view content) {
  // Made in the private folder, the new file holds the folder's entry from its first moment; it
  // then holds it as its own, so that no later change above reaches it. A link at `path` (which
  // only this account could have made there) is not followed.
  if (auto replaced = replaceFile(path, 0600, content); !replaced) return replaced;
  auto handle = openedByPath(path, WRITE_DAC | WRITE_OWNER | READ_CONTROL, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (!handle) return std::unexpected(windows::failure("chmod", path.text(), handle.error()));
  return givePrivateList(handle->get(), false, path.text());
}

}  // namespace kestrow::sys
