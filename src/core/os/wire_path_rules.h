// The lexical rules of wire paths on each system, as pure functions of the system and the text:
// how a path is cleaned, which paths are absolute, where a path's root ends, and the folder forms
// the routes build on (core/base/paths.h describes each). Every build compiles both systems' rules,
// so the tests run Windows' cases here; the routes use their own system's through wire_paths.h.
//
// On the POSIX systems the rules are paths.h's, byte for byte: a path means what the system makes
// of it, links and ".." resolved as it goes, so the folder forms keep the text as it stands where
// that matters. On Windows the layer cleans every path lexically before the system sees it
// (windowsPath), so a path means exactly its cleaned form (cleanWirePath): "\" is "/", "C:/.." is
// "C:/", "C:x" is "C:/x", the drive letter upper-case. Every Windows rule below therefore works on
// the cleaned form, whose root is "C:/" (a drive), "/" (the start folder's drive), "//" (a network
// or device path, which the layer refuses) or nothing (relative to the start folder).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow::sys::rules {

enum class PathSystem { posix, windows };

// The path cleaned: paths::clean, or on Windows cleanWirePath.
std::string cleanPath(PathSystem system, std::string_view path);

// True when the path names the same item from every start folder: it begins with "/"; on Windows
// with a drive ("C:/x", and "C:x", which is read as "C:/x") or with two slashes (a network path).
// A Windows path rooted without a drive ("/x") lies on the start folder's drive, so it is not.
bool isAbsolutePath(PathSystem system, std::string_view path);

// The root that `path` starts from, for a place above which nothing can be climbed: "/" for a path
// that starts with a slash, else "."; on Windows the cleaned path's root ("C:/", "/", "//"), else ".".
std::string rootFolderOf(PathSystem system, std::string_view path);

// paths::join, paths::parent, paths::lookupFolder, paths::enclosingOnPath and paths::childPrefix on
// each system. On Windows "C:/" is a folder like any other: the parent of "C:/x" and of "C:/" is
// "C:/", "x" joined to "C:/" is "C:/x"; where a climb reaches the root ("C:/x"), nothing encloses it,
// as nothing encloses "/x". On Windows parent and lookupFolder agree: the system resolves no link
// before ".." is removed.
std::string joinPath(PathSystem system, std::string_view folder, std::string_view name);
std::string parentOf(PathSystem system, std::string_view path);
std::string lookupFolderOf(PathSystem system, std::string_view path);
std::string enclosingOnPathOf(PathSystem system, std::string_view path);
std::string childPrefixOf(PathSystem system, std::string_view cleanFolder);

// A walk's root as it names itself: its last element as it stands, trailing separators ignored; "/"
// for a path of separators only; on Windows "\" is a separator too, and a drive alone ("C:", "c:\")
// is named by its drive ("C:", "c:"). A view into `root`, or the literal "/".
std::string_view rootNameOf(PathSystem system, std::string_view root);

// True when the path holds a ".." element ("\" separating elements too on Windows, and the drive's
// colon ending one: "C:..").
bool holdsParentElement(PathSystem system, std::string_view path);

// The most bytes a path the system opens may hold: PATH_MAX less its NUL on the POSIX systems; on
// Windows the 32,767 UTF-16 units of an extended-length path less its "\\?\" prefix. A UTF-8 path
// never has fewer bytes than UTF-16 units, so a path within the limit always fits; one past it
// with letters beyond ASCII may still have fitted, and is refused all the same.
std::size_t longestPathBytes(PathSystem system);

}  // namespace kestrow::sys::rules
