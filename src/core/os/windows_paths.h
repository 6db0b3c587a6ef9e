// Paths on Windows: the wire's paths are UTF-8 with "/" between elements, an absolute one starting
// with its drive ("C:/Users/ana/x.txt"); the Windows layer opens them as extended-length paths
// ("\\?\C:\Users\ana\x.txt"). These rules turn one into the other, as pure functions over UTF-8 text
// built and tested on every system. Text only: nothing here looks at the file system.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrow::sys::rules {

// The lexical cleaning of a path on Windows. A "\" reads as "/" (Windows allows it in no name). A
// leading drive letter and colon is kept, its letter upper-cased (drive letters are case-blind, and
// one spelling lets paths from /drives, from replies and from the user compare byte for byte), and
// what follows is cleaned as a path rooted at the drive: "C:/.." is "C:/", as Windows itself
// resolves it, and "C:" or "C:x" is read as "C:/" or "C:/x" (see windowsPath). A path that opens
// with two slashes keeps them, the rest cleaned ("//server/share/x"). Anything else is cleaned as
// on every system (paths::clean), and stays relative: where ".." removed what stood before an
// element holding a colon, "./" stands before it ("x/../C:y" is "./C:y", never the drive path "C:y").
std::string cleanWirePath(std::string_view path);

// Why a wire path names nothing on Windows.
enum class PathRefusal {
  networkPath,         // "//server/share", "//?/...", "//./...": another computer or a device
  noDrive,             // relative, and the start folder has no drive either
  streamName,          // a ":" past the drive's: it would name an alternate data stream
  reservedName,        // an element Windows reserves for a device (CON, NUL, COM1, "nul.txt"...)
  trailingDotOrSpace,  // an element ending in "." or " ", which Windows' own programs cannot name
};

// The reason a failure text gives for `refusal`.
std::string_view refusalReason(PathRefusal refusal);

// The extended-length path ("\\?\C:\...", backslashes between elements) that the layer opens for
// the wire path `path`: cleaned by cleanWirePath; a relative path first joined to `startFolder` (the
// agent's start folder in wire form, "C:/Users/ana"), one rooted without a drive ("/x") put on the
// start folder's drive, as Windows reads both. The extended form is given to the file system as it
// stands: no second cleaning, no limit of MAX_PATH (260) characters, no device names and no
// trailing dots dropped, so this function alone decides what a path names.
std::expected<std::string, PathRefusal> windowsPath(std::string_view path, std::string_view startFolder);

// The wire form of a path the system gives (the profile folder, the start folder, a handle's final
// path): an extended-length prefix before a drive goes ("\\?\C:\x" is "C:/x"), a UNC one becomes
// two slashes ("\\?\UNC\server\share" is "//server/share"), then cleanWirePath. A prefix before
// anything else (a volume's GUID name) is kept as two slashes, so that it stays a path with no drive.
std::string wirePathFromWindows(std::string_view path);

}  // namespace kestrow::sys::rules
