// The path rules of the system this build is for, as the routes apply them to the paths requests
// give: cleaning, joining and splitting (core/base/paths.h says what each form is for), what is
// absolute and where a root ends. On Linux and macOS they are
// paths.h's rules unchanged; on Windows those of wire_path_rules.h for a system whose wire paths
// start with a drive ("C:/Users/ana"). Text only: nothing here looks at the file system.
//
// Where the routes compare two texts as they stand, they keep doing so on every system: /move
// refuses a folder at its target when the target's text is the source's own, and lets any other
// text that names the same item ("C:\Docs" for "C:/Docs/", "C:/docs" for a change of case) go
// ahead, as "/a/./b" for "/a/b" does on Linux.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "build_config.h"
#include "core/base/paths.h"
#include "core/os/wire_path_rules.h"

namespace kestrow::wire {

inline constexpr sys::rules::PathSystem pathSystem =
    config::osName == "windows" ? sys::rules::PathSystem::windows : sys::rules::PathSystem::posix;

inline std::string clean(std::string_view path) { return sys::rules::cleanPath(pathSystem, path); }
inline bool isAbsolute(std::string_view path) { return sys::rules::isAbsolutePath(pathSystem, path); }
inline std::string rootFolder(std::string_view path) { return sys::rules::rootFolderOf(pathSystem, path); }
inline std::string join(std::string_view folder, std::string_view name) {
  return sys::rules::joinPath(pathSystem, folder, name);
}
inline std::string parent(std::string_view path) { return sys::rules::parentOf(pathSystem, path); }
inline std::string lookupFolder(std::string_view path) { return sys::rules::lookupFolderOf(pathSystem, path); }
inline std::string enclosingOnPath(std::string_view path) { return sys::rules::enclosingOnPathOf(pathSystem, path); }
inline std::string childPrefix(std::string_view cleanFolder) { return sys::rules::childPrefixOf(pathSystem, cleanFolder); }
// The cleaned path is made of ".." elements alone; a cleaned path has "/" between elements on every
// system, so the rule is paths.h's.
inline bool onlyParentElements(std::string_view cleanPath) { return paths::onlyParentElements(cleanPath); }
inline std::string_view rootName(std::string_view root) { return sys::rules::rootNameOf(pathSystem, root); }
inline bool holdsParentElement(std::string_view path) { return sys::rules::holdsParentElement(pathSystem, path); }
inline std::size_t longestPathBytes() { return sys::rules::longestPathBytes(pathSystem); }

}  // namespace kestrow::wire
