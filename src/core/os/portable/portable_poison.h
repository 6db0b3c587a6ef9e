// Forced into every file of the portable build (KESTROW_PORTABLE_POSIX) except platform_linux.cpp,
// which holds Linux's facts rather than a fast path: any use of a Linux-only call, flag or field
// outside that file fails to compile. The system headers that declare them come first, so that
// their own declarations are read before the names are poisoned.
#pragma once
#pragma GCC system_header

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#pragma GCC poison getdents getdents64 SYS_getdents SYS_getdents64
#pragma GCC poison O_TMPFILE O_PATH copy_file_range sendfile sendfile64 splice
#pragma GCC poison posix_fadvise posix_fadvise64 POSIX_FADV_SEQUENTIAL MADV_HUGEPAGE
#pragma GCC poison accept4 SOCK_CLOEXEC SOCK_NONBLOCK TCP_CORK MSG_MORE POLLRDHUP
#pragma GCC poison pidfd_open SYS_pidfd_open syscall getauxval
#pragma GCC poison st_mtim st_atim st_ctim ino64_t off64_t loff_t
#pragma GCC poison sched_getaffinity CPU_COUNT pipe2 dup3 ppoll getrandom fallocate secure_getenv
