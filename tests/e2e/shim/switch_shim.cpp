// Preloaded into the agent by the replace tests, to make happen, deterministically, what another
// program could do at the worst moment. Set in the agent's environment:
//   KESTROW_SHIM_TARGET     the path whose replace is interfered with;
//   KESTROW_SHIM_MEANWHILE  what happens to it just before the switch (the first rename or exchange
//                           onto that path): "second-name:PATH" makes PATH a second name of the
//                           file, "link-swap:PATH" moves the file to PATH and puts a symbolic link
//                           to it in its place;
//   KESTROW_SHIM_FAIL_SET   an extended attribute whose setting fails as on a full attribute space;
//   KESTROW_SHIM_MODES      a file to which the permission bits of every file given a name through
//                           /proc/self/fd (an anonymous file linked into its folder) are appended,
//                           one octal number a line, as they are at that moment.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned);
using Rename = int (*)(const char*, const char*);
using SetAttribute = int (*)(int, const char*, const void*, size_t, int);
using LinkAt = int (*)(int, const char*, int, const char*, int);

bool done = false;

void meanwhile(const char* to) {
  const char* target = ::getenv("KESTROW_SHIM_TARGET");
  const char* what = ::getenv("KESTROW_SHIM_MEANWHILE");
  if (done || target == nullptr || what == nullptr || ::strcmp(to, target) != 0) return;
  done = true;
  static const Rename realRename = next<Rename>("rename");
  if (::strncmp(what, "second-name:", 12) == 0) {
    (void)::link(target, what + 12);
  } else if (::strncmp(what, "link-swap:", 10) == 0) {
    if (realRename(target, what + 10) == 0) (void)::symlink(what + 10, target);
  }
}

}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static const RenameAt2 real = next<RenameAt2>("renameat2");
  meanwhile(to);
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int rename(const char* from, const char* to) {
  static const Rename real = next<Rename>("rename");
  meanwhile(to);
  return real(from, to);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const SetAttribute real = next<SetAttribute>("fsetxattr");
  const char* failing = ::getenv("KESTROW_SHIM_FAIL_SET");
  if (failing != nullptr && ::strcmp(name, failing) == 0) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, name, value, size, flags);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static const LinkAt real = next<LinkAt>("linkat");
  const char* record = ::getenv("KESTROW_SHIM_MODES");
  struct stat st{};
  if (record != nullptr && ::strncmp(from, "/proc/self/fd/", 14) == 0 && ::stat(from, &st) == 0) {
    if (FILE* out = ::fopen(record, "a")) {
      ::fprintf(out, "%o\n", static_cast<unsigned>(st.st_mode & 07777));
      ::fclose(out);
    }
  }
  return real(fromDir, from, toDir, to, flags);
}
