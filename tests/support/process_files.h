// What another process holds, seen from outside it: how many descriptors, which of them are files
// whose last name is gone, whether it listens on a port, and how much memory it has resident; and
// how many threads a process may hold. Each system answers through its own interface, chosen by the build:
// process_files_linux.cpp reads /proc, process_files_darwin.cpp asks libproc and sysctl.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrow::testing {

// The number of descriptors open in process `pid`; -1 when the system does not say.
int openDescriptorCount(pid_t pid);

// The regular files open in process `pid` that no longer have a name (an unlinked spool file not
// yet closed, say), each described for a failure message.
std::vector<std::string> unnamedFilesHeldOpen(pid_t pid);

// True when process `pid` holds the socket listening on TCP `port` of the IPv4 loopback address.
bool listensOnPort(pid_t pid, int port);

// The bytes of memory process `pid` has resident now, and the most it has had resident since it
// started (-1 when the system does not say).
long long residentBytes(pid_t pid);
long long peakResidentBytes(pid_t pid);

// The most threads one process may have, where the system caps it per process (macOS:
// kern.num_taskthreads); 0 where no such cap applies.
long threadsPerProcessCap();

}  // namespace kestrow::testing
