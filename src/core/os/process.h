// Starting another program and waiting for it: the child's standard input, output and error on the
// null device, its signal dispositions and mask back to the defaults, in a process group of its
// own (on Windows a job object, and no console window), and no descriptor of the agent's open in
// it. The bounded wait has a Linux fast path in process_linux.cpp and its twin in
// process_portable.cpp; Windows has its own calls in process_windows.cpp.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "core/os/error.h"
#include "core/os/identities.h"

namespace kestrow::sys {

// Starts `command` (program name first, found through PATH) and returns its process id.
std::expected<ProcessId, Error> spawn(const std::vector<std::string>& command);

// Waits until the child `pid` ends or `deadline` passes; true when it has ended and been reaped.
// A child that cannot be waited for (already reaped) counts as ended.
bool waitUntil(ProcessId pid, std::chrono::steady_clock::time_point deadline);

// Waits for the child `pid` to end, however long that takes, and reaps it.
void reap(ProcessId pid);

// Kills the process group led by `pid`, or `pid` alone when it leads none.
void killGroup(ProcessId pid);

// Ends this process at once with `status`: no destructor, exit handler or other thread runs first.
[[noreturn]] void exitNow(int status);

// Makes a write to a connection or a pipe whose reader has gone fail rather than end the process
// (SIGPIPE ignored); nothing to do on Windows, which has no such signal. Call once at start.
void ignoreBrokenPipes();

// Keeps the calling thread waiting for ever while other threads work.
[[noreturn]] void waitForever();

}  // namespace kestrow::sys
