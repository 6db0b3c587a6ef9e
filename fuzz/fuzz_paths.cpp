// The lexical path helpers on any bytes: cleaning is idempotent and never leaves "." or "..",
// doubled slashes or a trailing slash behind. The Windows path rules on the same bytes: cleaning is
// idempotent and leaves no "\", and a path's folder is a cleaned path that never climbs past its
// root. Then the platform layer's path calls on the same bytes:
// a path holding a NUL byte must fail with EINVAL before the system sees it, since the system would
// act on the text before the NUL. Every path is put two levels below a folder that does not exist,
// so that a call that did reach the system could change nothing, however the bytes read.
#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/os/sys.h"
#include "core/os/wire_path_rules.h"
#include "core/base/paths.h"
#include "core/http/router.h"

namespace {

// A failure is EINVAL exactly when the path holds a NUL: below a missing folder, nothing else can
// give it (the system says ENOENT, ENOTDIR or ENAMETOOLONG there).
template <typename Result>
void expectRefusedExactlyForNul(const Result& result, bool holdsNul) {
  if (result) __builtin_trap();
  if ((result.error().code == EINVAL) != holdsNul) __builtin_trap();
}

void checkTheWindowsRules(std::string_view text) {
  namespace rules = kestrow::sys::rules;
  constexpr auto windows = rules::PathSystem::windows;
  const std::string clean = rules::cleanPath(windows, text);
  if (rules::cleanPath(windows, clean) != clean || clean.find('\\') != std::string::npos) __builtin_trap();
  const std::string parent = rules::parentOf(windows, text);
  if (rules::cleanPath(windows, parent) != parent || parent.size() > clean.size() + 1) __builtin_trap();
  if (rules::lookupFolderOf(windows, text) != parent) __builtin_trap();
  // A climb gives the folder when there is one to climb to, and nothing once it reaches the root.
  const std::string enclosing = rules::enclosingOnPathOf(windows, text);
  if (!enclosing.empty() && enclosing != parent) __builtin_trap();
  if (!clean.starts_with("//") && rules::childPrefixOf(windows, clean) + "x" != rules::joinPath(windows, clean, "x")) {
    __builtin_trap();
  }
  std::size_t cut = text.size() / 2;
  (void)rules::joinPath(windows, text.substr(0, cut), text.substr(cut));
  (void)rules::rootFolderOf(windows, text);
  (void)rules::rootNameOf(windows, text);
  (void)rules::holdsParentElement(windows, text);
  (void)rules::isAbsolutePath(windows, text);
}

void callThePlatformLayer(std::string_view text) {
  namespace sys = kestrow::sys;
  const std::string path = "/kestrow-fuzz-missing-folder/missing/" + std::string(text);
  const bool holdsNul = text.find('\0') != std::string_view::npos;
  expectRefusedExactlyForNul(sys::openToRead(path), holdsNul);
  expectRefusedExactlyForNul(sys::stat(path), holdsNul);
  expectRefusedExactlyForNul(sys::lstat(path), holdsNul);
  expectRefusedExactlyForNul(sys::lstatChild(-1, "", path), holdsNul);
  expectRefusedExactlyForNul(sys::mkdir(path, 0700), holdsNul);
  expectRefusedExactlyForNul(sys::unlink(path), holdsNul);
  expectRefusedExactlyForNul(sys::rmdir(path), holdsNul);
  expectRefusedExactlyForNul(sys::rename(path, "/kestrow-fuzz-missing-folder/x"), holdsNul);
  expectRefusedExactlyForNul(sys::rename("/kestrow-fuzz-missing-folder/x", path), holdsNul);
  expectRefusedExactlyForNul(sys::openToRewrite(path, 0600), holdsNul);
  expectRefusedExactlyForNul(sys::openTempFile(path), holdsNul);
  expectRefusedExactlyForNul(sys::openFolderFile(path, 0600), holdsNul);
  expectRefusedExactlyForNul(sys::readFile(path), holdsNul);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string cleaned = kestrow::paths::clean(text);
  if (kestrow::paths::clean(cleaned) != cleaned) __builtin_trap();
  if (cleaned.empty() || cleaned.find("//") != std::string::npos) __builtin_trap();
  if (cleaned.size() > 1 && cleaned.back() == '/') __builtin_trap();
  if (cleaned.find("/./") != std::string::npos || cleaned.ends_with("/.")) __builtin_trap();
  if (!text.empty() && text[0] == '/' && (cleaned.find("/../") != std::string::npos || cleaned.ends_with("/.."))) {
    __builtin_trap();
  }
  std::size_t cut = size / 2;
  (void)kestrow::paths::join(text.substr(0, cut), text.substr(cut));
  (void)kestrow::paths::parent(text);
  std::string canonical = kestrow::canonicalPath(text);
  if (kestrow::canonicalPath(canonical) != canonical) __builtin_trap();
  checkTheWindowsRules(text);
  callThePlatformLayer(text);
  return 0;
}
