// Stand-in files: Windows has no anonymous files, so a file that is to take a name later is a file
// of its own under a stand-in's name in the folder, which goes with its handle until a rename by
// that handle puts it in place; and the switch of a replacing file, the anonymous spool, the
// replace of a whole file, and the sweep of what a killed or cut-off owner left.
#include <winsock2.h>
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/base/paths.h"
#include "core/os/file_rules.h"
#include "core/os/sys.h"
#include "core/os/windows/files_internal.h"
#include "core/os/windows_file_facts.h"
#include "core/os/windows_paths.h"
#include "core/os/windows_rules.h"

namespace kestrow::sys {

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
using windows::ScopedHandle;
using windows::statusSuccess;
using windows::succeeded;

namespace {

// The creation time of the process `process` in FILETIME ticks, which a stand-in's name records
// beside its owner's id: a later process with the same id has another. 0 where it cannot be read.
std::uint64_t creationTicks(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return static_cast<std::uint64_t>(platform::rules::fileTimeTicks(created.dwLowDateTime, created.dwHighDateTime));
}

// What the system says about the process `pid` now: whether it runs and since when.
rules::ProcessNow processNow(ProcessId pid) {
  ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) {
    // No process has the id; any other refusal (another account's process) tells nothing.
    return {::GetLastError() == ERROR_INVALID_PARAMETER ? rules::ProcessNow::none : rules::ProcessNow::unknown};
  }
  DWORD exitCode = 0;
  // A process that has ended lives on as an object while a handle to it is open.
  if (::GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) return {rules::ProcessNow::none};
  const std::uint64_t started = creationTicks(process.get());
  if (started == 0) return {rules::ProcessNow::unknown};
  return {rules::ProcessNow::running, started};
}

// The stand-in name for a new file of this process, in `folder` (wire form).
std::expected<std::string, Error> standInPath(std::string_view folder) {
  unsigned char random[6];
  if (auto filled = fillRandom(random, sizeof random); !filled) return std::unexpected(filled.error());
  std::uint64_t bits = 0;
  for (unsigned char byte : random) bits = bits << 8 | byte;
  const rules::StandInOwner owner{static_cast<ProcessId>(::GetCurrentProcessId()), creationTicks(::GetCurrentProcess())};
  return paths::join(folder, rules::standInName(owner, bits));
}

// A new file under a stand-in's name in `folder`, which goes when its handle closes (delete
// disposition): a killed agent leaves nothing. Windows opens a file whose removal is pending for no
// one (Wine does not keep to that), so it is as private as a file of mode 0600 until it is put in
// place, while its access control list is already the one a new file there gets. Renames by its
// handle give it its place.
std::expected<FolderFile, Error> openStandInFile(std::string_view folder, Permissions mode) {
  std::string path;
  ScopedHandle handle;
  // Names drawn from 48 random bits: a clash is retried, and a few in a row mean something else.
  for (int attempt = 0; !handle.valid() && attempt < 8; ++attempt) {
    auto drawn = standInPath(folder);
    if (!drawn) return std::unexpected(drawn.error());
    path = std::move(*drawn);
    auto name = windows::ntPathOf(path);
    if (!name) return std::unexpected(openFailureOf(path, name.error()));
    NTSTATUS status = ntOpen(nullptr, *name,
                             GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE, *handle.out(), FILE_ATTRIBUTE_NORMAL);
    if (status == statusSuccess) break;
    if (Cause cause = ntCause(status); cause.kind != ErrorKind::exists) return std::unexpected(openFailureOf(path, cause));
  }
  if (!handle.valid()) return std::unexpected(sysError("open", path, ErrorKind::exists));
  if (!windows::setDeleteOnClose(handle.get(), true)) {
    Cause cause = lastCause();
    (void)windows::setDeleteOnClose(handle.get(), true);
    return std::unexpected(openFailureOf(path, cause));
  }
  // Windows has no creation mask: the file takes the mode it is given, which decides only its
  // read-only attribute; its access list is the folder's inheritable one, as a new file's is.
  return FolderFile{fdOf(handle), std::string(folder), TemporaryName(path), mode};
}

// Makes the stand-in `file` ready to take a name: it stays when its handle closes, and has the
// read-only attribute where its placed mode says so. The failure's cause where it cannot.
Cause readyToPlace(FolderFile& file) {
  HANDLE handle = handleOf(file.file.get());
  if (!windows::setDeleteOnClose(handle, false)) return lastCause();
  if (rules::readOnlyFor(file.placedMode)) {
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
      basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
      basic.CreationTime = {};
      basic.LastAccessTime = {};
      basic.LastWriteTime = {};
      basic.ChangeTime = {};
      if (::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return {};
    }
    Cause refused = lastCause();
    (void)windows::setDeleteOnClose(handle, true);
    return refused;
  }
  return {};
}

// Undoes readyToPlace after a failure: the file goes again with its handle.
void backToStandIn(FolderFile& file) {
  HANDLE handle = handleOf(file.file.get());
  FILE_BASIC_INFO basic{};
  if (rules::readOnlyFor(file.placedMode) && ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime = basic.LastAccessTime = basic.LastWriteTime = basic.ChangeTime = {};
    ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  (void)windows::setDeleteOnClose(handle, true);
}

// Renames the stand-in `file` by its handle to `path`, replacing what is there or not.
std::expected<void, Error> renameStandIn(FolderFile& file, CallPath path, bool replace) {
  const std::string& temporary = file.temporaryName.path();
  auto target = windows::ntPathOf(path);
  if (!target) return std::unexpected(failure("rename", temporary, path.text(), target.error()));
  if (Cause renamed = windows::renameHandle(handleOf(file.file.get()), *target, replace); !succeeded(renamed)) {
    return std::unexpected(failure("rename", temporary, path.text(), renamed));
  }
  return {};
}

// Puts the stand-in `file` in place as `path`.
std::expected<void, Error> placeStandIn(FolderFile& file, CallPath path, bool replace) {
  if (Cause ready = readyToPlace(file); !succeeded(ready)) {
    return std::unexpected(failure("rename", file.temporaryName.path(), path.text(), ready));
  }
  if (auto placed = renameStandIn(file, path, replace); !placed) {
    backToStandIn(file);
    return placed;
  }
  file.temporaryName.keep();
  return {};
}

// Whether `path`, not followed, names the file `chosen` alone; false also when it names nothing.
bool namesChosen(CallPath path, FileIdentity chosen) {
  auto now = lstat(path);
  if (!now) return false;
  const rules::NameFacts facts{now->kind == ItemKind::file, now->identity.device, now->identity.number, now->links};
  return rules::namesTheChosenFile(facts, chosen.device, chosen.number);
}

// Renames the stand-in `file` to the name that records the target `path` (readyStandInName), so
// that a rename over the target that a power cut stops after the old file went (FAT, exFAT) leaves a
// name the next sweep of the folder puts in place. Best effort: where it cannot, it keeps its name.
void recordTarget(FolderFile& file, CallPath path) {
  const std::string& temporary = file.temporaryName.path();
  const std::string_view standIn = std::string_view(temporary).substr(temporary.rfind('/') + 1);
  const std::string cleanTarget = rules::cleanWirePath(path.text());
  const std::string_view target = std::string_view(cleanTarget).substr(cleanTarget.rfind('/') + 1);
  auto ready = rules::readyStandInName(standIn, target);
  if (!ready) return;
  std::string readyPath = paths::join(file.folder, *ready);
  if (!renameStandIn(file, readyPath, false)) return;
  file.temporaryName.keep();
  file.temporaryName = TemporaryName(std::move(readyPath));
}

}  // namespace

std::expected<FolderFile, Error> openFolderFile(CallPath folder, Permissions mode) {
  if (!detail::PathAccess::forSystem(folder)) return std::unexpected(openFailure(folder.text(), ErrorKind::invalid));
  return openStandInFile(folder.text(), mode);
}

std::expected<void, Error> placeNewFile(FolderFile& file, CallPath path) { return placeStandIn(file, path, false); }

// Windows cannot exchange two names: the name is checked just before a rename by the stand-in's
// handle, which replaces the target in one step and, with POSIX semantics, also while a program
// holds it open. Between the check and the rename another program can still change the name.
std::expected<Switched, Error> switchInFile(FolderFile& file, CallPath path, FileIdentity chosen) {
  HANDLE handle = handleOf(file.file.get());
  // The new content reaches the disk before it takes the old one's name, so that a power cut after
  // the switch finds it whole, and a late write failure of a network volume stops the switch.
  if (!::FlushFileBuffers(handle)) return std::unexpected(failure("sync", path.text(), lastCause()));
  if (!namesChosen(path, chosen)) return Switched::nameMoved;
  if (Cause ready = readyToPlace(file); !succeeded(ready)) {
    return std::unexpected(failure("rename", file.temporaryName.path(), path.text(), ready));
  }
  recordTarget(file, path);
  if (auto renamed = renameStandIn(file, path, true); !renamed) {
    backToStandIn(file);
    return std::unexpected(renamed.error());
  }
  file.temporaryName.keep();
  return Switched::yes;
}

// An anonymous file: a stand-in that is never placed. Where the volume can, its name goes at once
// (POSIX semantics), so that no name refers to it; elsewhere it keeps it, hidden, until closed.
std::expected<Fd, Error> openTempFile(CallPath folder) {
  auto created = openFolderFile(folder, 0600);
  if (!created) {
    // Its name never reaches the caller: the failure names the folder, as an anonymous file's does.
    Error failed = std::move(created.error());
    failed.paths = {std::string(folder.text())};
    return std::unexpected(std::move(failed));
  }
  HANDLE handle = handleOf(created->file.get());
  FILE_DISPOSITION_INFO_EX disposition{};
  disposition.Flags = fileDispositionFlagDelete | fileDispositionFlagPosixSemantics;
  if (!::SetFileInformationByHandle(handle, fileDispositionInfoEx, &disposition, sizeof disposition)) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;
    ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  created->temporaryName.keep();  // it goes with its handle
  return std::move(created->file);
}

std::expected<void, Error> replaceFile(CallPath path, Permissions mode, std::string_view content) {
  // The new file's temporary name goes on every failure with the FolderFile.
  auto created = openStandInFile(paths::lookupFolder(rules::cleanWirePath(path.text())), mode);
  if (!created) return std::unexpected(created.error());
  const std::string& temporary = created->temporaryName.path();
  if (auto all = writeAll(created->file.get(), content, temporary); !all) return all;
  if (!::FlushFileBuffers(handleOf(created->file.get()))) return std::unexpected(failure("sync", temporary, lastCause()));
  return placeStandIn(*created, path, true);
}

namespace {

// Whether the regular files `first` and `second` in the folder `dirFd` hold the same bytes; nothing
// where either cannot be read.
std::optional<bool> sameContent(int dirFd, const char* first, const char* second) {
  auto a = openToReadAt(dirFd, first, first);
  auto b = openToReadAt(dirFd, second, second);
  if (!a || !b) return std::nullopt;
  for (const Fd* fd : {&*a, &*b}) {
    auto meta = fstat(fd->get(), "");
    if (!meta || meta->kind != ItemKind::file) return std::nullopt;
  }
  std::string one(64 * 1024, '\0'), other(64 * 1024, '\0');
  for (std::uint64_t offset = 0;; offset += one.size()) {
    auto n = readAt(a->get(), one.data(), one.size(), offset, first);
    auto m = readAt(b->get(), other.data(), other.size(), offset, second);
    if (!n || !m) return std::nullopt;
    if (*n != *m || std::memcmp(one.data(), other.data(), *n) != 0) return false;
    if (*n == 0) return true;
  }
}

// What the name that the stand-in `name` (in the folder `dirFd`) records holds; nothing where that
// cannot be told.
std::optional<rules::RecordedTarget> recordedTarget(int dirFd, const char* standIn, std::string_view name) {
  auto target = rules::standInTarget(name);
  if (!target) return rules::RecordedTarget::none;
  const std::string targetName(*target);
  auto there = lstatAt(dirFd, targetName.c_str(), "");
  if (!there) {
    if (there.error().kind == ErrorKind::notFound) return rules::RecordedTarget::missing;
    return std::nullopt;
  }
  if (there->kind != ItemKind::file) return rules::RecordedTarget::otherContent;
  auto same = sameContent(dirFd, standIn, targetName.c_str());
  if (!same) return std::nullopt;
  return *same ? rules::RecordedTarget::sameContent : rules::RecordedTarget::otherContent;
}

}  // namespace

// A stand-in goes with its handle, so only a kill between its switch's steps (after it was made to
// stay, before its rename) or a power cut leaves one.
void removeDeadStandIns(CallPath folder) {
  auto dir = openFolder(folder);
  if (!dir) return;
  FolderNames names;
  if (!readFolderNames(dir->get(), folder.text(), names)) return;
  for (const auto& name : names.names) {
    auto owner = rules::standInOwner(names.view(name));
    if (!owner || !rules::ownerHasEnded(*owner, processNow(owner->pid))) continue;
    // Only a regular file: a folder under such a name is not one the agent made.
    auto st = lstatAt(dir->get(), names.cString(name), folder.text());
    if (!st || st->kind != ItemKind::file || st->owner != ownAccount()) continue;
    auto target = recordedTarget(dir->get(), names.cString(name), names.view(name));
    if (!target) continue;  // nothing is decided on a guess
    switch (rules::fateOfDeadStandIn(names.view(name), *target)) {
      case rules::DeadStandIn::leave:
        continue;
      case rules::DeadStandIn::putInPlace: {
        const std::string from = paths::join(folder.text(), names.view(name));
        auto placed = renameNoReplace(from, paths::join(folder.text(), *rules::standInTarget(names.view(name))));
        // The new content stays under its name unless the target came back meanwhile.
        if (placed || placed.error().kind != ErrorKind::exists) continue;
        break;
      }
      case rules::DeadStandIn::remove:
        break;
    }
    (void)unlinkAt(dir->get(), names.cString(name), folder.text());
  }
}

}  // namespace kestrow::sys
