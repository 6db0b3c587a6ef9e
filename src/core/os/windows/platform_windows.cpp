// The platform facts of Windows: the user's folders from the known-folder calls (the profile, the
// roaming application data), the temporary folder, the ready drives as the roots, the program's
// own path and start folder, each in wire form ("C:/Users/ana"), and the hand-off of a URL to its
// default handler through the shell.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "core/os/platform.h"
#include "core/os/windows/owned_handle.h"
#include "core/os/windows/user_sid.h"
#include "core/os/windows/wide_text.h"
#include "core/os/windows/win32_error.h"
#include "core/os/windows_paths.h"
#include "core/os/windows_rules.h"
#include "core/os/windows_tcp_table.h"

namespace kestrow::platform {

namespace {

using sys::detail::utf8FromWide;

// A path the system gives, in wire form; empty stays empty.
std::string wireForm(std::wstring_view path) {
  return path.empty() ? std::string() : sys::rules::wirePathFromWindows(utf8FromWide(path));
}

// A known folder's path, in wire form; empty when the system names none.
std::string knownFolder(REFKNOWNFOLDERID folder) {
  PWSTR path = nullptr;
  std::string found;
  if (::SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) found = wireForm(path);
  ::CoTaskMemFree(path);
  return found;
}

// An environment variable's value, in wire form; empty when unset.
std::string folderFromEnvironment(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return wireForm(value);
    }
    value.resize(length);
  }
}

// A path that a call fills, growing the buffer until it fits: `fill(buffer, size)` returns the
// length written, or the length needed when the buffer is too short, or 0 on failure.
template <typename Fill>
std::wstring filledPath(Fill fill) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD length = fill(path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(std::max<std::size_t>(length, path.size() * 2));
  }
  return {};
}

std::expected<std::string, Error> lookUpWorkingDirectory() {
  std::wstring path = filledPath([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
  if (path.empty()) return std::unexpected(sys::detail::win32Error("getcwd", "", ::GetLastError()));
  return wireForm(path);
}

// Taken while the program is loaded, before main runs, so that no later change of folder can
// touch it.
const std::expected<std::string, Error> directoryAtStart = lookUpWorkingDirectory();

// Whether the drive `letter` holds a volume that answers now: a card reader without a card, an empty
// optical drive or a network drive whose server is gone does not. The system is told not to ask
// the user to insert a disk meanwhile.
bool driveReady(char letter) {
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  if (::GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return false;
  DWORD previous = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  // The free room is read from the volume itself, so only a mounted, answering one has it; unlike
  // the volume's label, which Wine cannot read for a drive that maps a Unix folder.
  const bool ready = ::GetDiskFreeSpaceExW(root, nullptr, nullptr, nullptr) != 0;
  ::SetThreadErrorMode(previous, nullptr);
  return ready;
}

}  // namespace

std::string homeFolder() {
  std::string profile = knownFolder(FOLDERID_Profile);
  return profile.empty() ? folderFromEnvironment(L"USERPROFILE") : profile;
}

std::string temporaryFolder() {
  return wireForm(filledPath([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); }));
}

// Task Scheduler leaves no label in the environment: its task carries a sign instead (service_start.h).
std::string serviceJobLabel() { return {}; }

int parentProcessId() {
  PROCESS_BASIC_INFORMATION basic{};
  if (::NtQueryInformationProcess(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
    return 0;
  }
  return static_cast<int>(basic.InheritedFromUniqueProcessId);
}

std::string userConfigFolder() {
  std::string roaming = knownFolder(FOLDERID_RoamingAppData);
  return roaming.empty() ? folderFromEnvironment(L"APPDATA") : roaming;
}

std::string userConfigFolder(const std::string& home) {
  // Another profile's roaming folder is where Windows puts it by default.
  if (home == homeFolder()) return userConfigFolder();
  return home.empty() ? std::string() : home + "/AppData/Roaming";
}

std::vector<Root> roots() {
  std::vector<Root> found;
  for (auto& location : rules::windowsLocations(::GetLogicalDrives(), driveReady, "")) {
    found.push_back(Root{std::move(location.name), std::move(location.path)});
  }
  return found;
}

std::vector<std::string> volumeFolders() { return {}; }

std::string startedProgramPath() {
  return wireForm(filledPath([](wchar_t* buffer, DWORD size) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
    // A path cut short fills the whole buffer: ask for a larger one.
    return length == size ? size + 1 : length;
  }));
}

const std::expected<std::string, Error>& startDirectory() { return directoryAtStart; }

const char* openerCommand() { return nullptr; }

bool openWithShell(const std::string& url) {
  auto wide = sys::detail::wideFromUtf8(url);
  if (!wide) return false;
  // The shell may hand the address to an extension that needs COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW open{};
  open.cbSize = sizeof open;
  // Returns once the handler is started, without waiting for it, and shows no dialog of its own.
  open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  open.lpVerb = L"open";
  open.lpFile = wide->c_str();
  open.nShow = SW_SHOWNORMAL;
  const bool started = ::ShellExecuteExW(&open) != FALSE;
  sys::detail::OwnedHandle handler(open.hProcess);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return started;
}

std::string accountSid() { return sys::rules::sidText(sys::detail::ownUserSid()); }

void leaveConsole() { ::FreeConsole(); }

}  // namespace kestrow::platform
