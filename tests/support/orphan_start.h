// Starting a program as a copy started by hand whose parent ends while it runs, so that the
// system's first process takes it over, as it takes over every orphan where no other process has
// asked to. Only a PID namespace of the test's own makes that first process one the test controls:
// Linux, as root; orphan_start_darwin.cpp can not.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace kestrow::testing {

// True where startOrphanedLater can work here.
bool canStartOrphans();

// Forks; the program (`runProgram`, which replaces its process and does not return) runs as the
// child of a parent that ends once the file `parentEndsOnce` exists, in a PID namespace whose first
// process then takes it over, as process 1. Returns the id of a process in the caller's namespace
// whose exit status is the program's and whose end (say by SIGKILL) ends the program; -1 when no
// process could be started.
pid_t startOrphanedLater(const std::function<void()>& runProgram, const std::string& parentEndsOnce);

}  // namespace kestrow::testing
