// The Windows login item: a Task Scheduler task, defined in an XML file and registered with
// "schtasks /Create /XML", that starts the agent at the user's log-on and starts it again within a
// minute whenever it has stopped. Text and commands only, so they are built and tested everywhere.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/error.h"

namespace kestrow::desktop::taskscheduler {

// The task's text for `executable` (a Windows path, "C:\Users\ana\qtb-kestrow-agent.exe") and the
// user's SID in string form (sidText), with "&", "<" and ">" escaped. It is declared UTF-16, the
// encoding taskFileBytes writes it in. Its settings, against Task Scheduler's defaults: started at
// this user's log-on, in the user's session with the user's own unelevated token; the log-on
// trigger repeated every minute for ever while a running copy makes each repetition be ignored,
// which is what starts a stopped agent again (the restart on failure covers only a start that
// failed); no time limit (the default ends a task after three days); started and kept on battery
// power; normal priority (the default, 7, runs the agent below normal, its reading at low I/O
// priority). The agent is started with loginItemArgument, the sign that tells its copy apart.
// Fails with unwritablePathError where the path is not UTF-8 or XML 1.0 cannot carry it.
std::expected<std::string, Error> taskText(std::string_view executable, std::string_view userSid);

// `text` as the task file holds it: UTF-16, little-endian, after a byte-order mark, as schtasks
// reads a file declared UTF-16. Nothing when `text` is not UTF-8.
std::optional<std::string> taskFileBytes(std::string_view text);

// The task's name: the job label, in Task Scheduler's root folder.
std::string taskName();

// Registers the task in `file`, replacing a task of the same name (the definition is rewritten at
// every start, as on the other systems).
std::vector<std::string> registerCommand(const std::string& file);

// Removes the task, for the uninstall step.
std::vector<std::string> removeCommand();

}  // namespace kestrow::desktop::taskscheduler
