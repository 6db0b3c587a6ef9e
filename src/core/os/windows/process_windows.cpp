// Starting another program and waiting for it, on Windows: CreateProcessW with no console window,
// its standard input, output and error on the null device, no handle of the agent's inherited but
// those (an explicit inheritance list), in a job object of its own that stands for the POSIX
// process group. Windows keeps no ended child for its parent to reap: an id is reused as soon as
// the last handle to its process is closed. So the layer keeps each child's process and job handles
// in a table from spawn until the child is waited for, which is what keeps its id its own meanwhile,
// as a zombie does elsewhere.
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/lock_rules.h"
#include "core/os/process.h"
#include "core/os/windows/owned_handle.h"
#include "core/os/windows/win32_error.h"
#include "core/os/windows_command_line.h"
#include "core/os/windows_text.h"

namespace kestrow::sys {

namespace {

using detail::OwnedHandle;

struct Child {
  OwnedHandle process;
  OwnedHandle job;  // empty where the child could not be put in a job (a job that forbids it)
};

// The children started and not yet waited for, by process id.
class Children {
 public:
  void add(ProcessId pid, std::shared_ptr<Child> child) {
    MutexLock lock(mutex_);
    children_[pid] = std::move(child);
  }
  std::shared_ptr<Child> find(ProcessId pid) {
    MutexLock lock(mutex_);
    auto found = children_.find(pid);
    return found == children_.end() ? nullptr : found->second;
  }
  // Forgets `child` once it has been waited for; its handles close with the last user.
  void remove(ProcessId pid, const std::shared_ptr<Child>& child) {
    MutexLock lock(mutex_);
    auto found = children_.find(pid);
    if (found != children_.end() && found->second == child) children_.erase(found);
  }

 private:
  Mutex mutex_;
  std::map<ProcessId, std::shared_ptr<Child>> children_ GUARDED_BY(mutex_);
};

Children& children() {
  static Children table;
  return table;
}

// The null device, inheritable so that it can become the child's standard handles.
OwnedHandle openNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return OwnedHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
}

// A process-thread attribute list with one attribute, freed when it goes out of scope.
class AttributeList {
 public:
  explicit AttributeList(HANDLE* inherited) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(HANDLE), nullptr,
                                     nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::expected<ProcessId, Error> spawn(const std::vector<std::string>& command) {
  const std::string name = command.empty() ? std::string() : command.front();
  auto line = rules::windowsCommandLine(command);
  auto wideLine = line ? rules::utf16FromUtf8(*line) : std::nullopt;
  if (!wideLine) return std::unexpected(sysError("spawn", name, ErrorKind::invalid));
  std::wstring mutableLine(wideLine->begin(), wideLine->end());  // CreateProcessW may write to it

  OwnedHandle nullDevice = openNullDevice();
  if (!nullDevice) return std::unexpected(detail::win32Error("spawn", name, ::GetLastError()));
  HANDLE inherited = nullDevice.get();
  AttributeList attributes(&inherited);
  if (attributes.get() == nullptr) return std::unexpected(detail::win32Error("spawn", name, ::GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullDevice.get();
  startup.StartupInfo.hStdOutput = nullDevice.get();
  startup.StartupInfo.hStdError = nullDevice.get();
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION started{};
  // Started suspended, so that it is in its job before it can start anything of its own.
  if (!::CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
    return std::unexpected(detail::win32Error("spawn", name, ::GetLastError()));
  }
  OwnedHandle thread(started.hThread);
  auto child = std::make_shared<Child>();
  child->process = OwnedHandle(started.hProcess);
  child->job = OwnedHandle(::CreateJobObjectW(nullptr, nullptr));
  if (child->job && !::AssignProcessToJobObject(child->job.get(), child->process.get())) child->job.reset();
  const auto pid = static_cast<ProcessId>(started.dwProcessId);
  children().add(pid, child);
  ::ResumeThread(thread.get());
  return pid;
}

namespace {

// Waits at most `milliseconds` (INFINITE for ever) for the child `pid`: true once it has ended and
// is forgotten. A child the table does not hold (waited for already) counts as ended.
bool waitFor(ProcessId pid, DWORD milliseconds) {
  auto child = children().find(pid);
  if (!child) return true;
  if (::WaitForSingleObject(child->process.get(), milliseconds) != WAIT_OBJECT_0) return false;
  children().remove(pid, child);
  return true;
}

}  // namespace

bool waitUntil(ProcessId pid, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Below INFINITE (0xFFFFFFFF), which would wait for ever.
  auto milliseconds = std::clamp<long long>(left.count(), 0, 0x7FFFFFFF);
  return waitFor(pid, static_cast<DWORD>(milliseconds));
}

void reap(ProcessId pid) { (void)waitFor(pid, INFINITE); }

void killGroup(ProcessId pid) {
  auto child = children().find(pid);
  if (!child) return;
  if (!child->job || !::TerminateJobObject(child->job.get(), 1)) ::TerminateProcess(child->process.get(), 1);
}

void exitNow(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::Sleep(INFINITE);
}

// Windows has no SIGPIPE: a send to a closed connection fails with an error of its own.
void ignoreBrokenPipes() {}

void waitForever() {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace kestrow::sys
