// Telling the copy of the agent that the service manager started as the login item from a copy
// started by hand: the first waits for a held port instead of ending, which the service manager
// would answer by starting it again every few seconds.
#pragma once

#include <span>
#include <string_view>

namespace kestrow::desktop {

// True when the copy was started as the login item: the job label the service manager left in the
// environment (`jobLabel`, XPC_SERVICE_NAME under launchd) is the login item's, or the parent is
// process 1, as for every job launchd starts, in case a launchd stops setting that variable.
bool startedAsLoginItem(std::string_view jobLabel, int parentProcessId);

// The argument with which Windows' login item (the Task Scheduler task) starts the agent. Task
// Scheduler leaves no job label in the environment, and the process that starts a task's program
// is a host of the scheduler's whose name and place differ between versions of Windows, so the
// task's own definition carries the sign; a person starting the agent by hand gives no argument.
inline constexpr std::string_view loginItemArgument = "--login-item";

// True when the arguments after the program's name are loginItemArgument alone.
bool startedByLoginTask(std::span<const char* const> arguments);

}  // namespace kestrow::desktop
