#include "core/os/wire_path_rules.h"

#include <limits.h>

#include "core/base/paths.h"
#include "core/os/windows_paths.h"

namespace kestrow::sys::rules {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithDrive(std::string_view path) { return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':'; }

bool isWindowsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of the root that the cleaned Windows path `clean` starts with: 3 for "C:/" (cleaning
// always puts a slash after the drive), 2 for the two slashes of a network path, 1 for a path on
// the start folder's drive, 0 for a relative path.
std::size_t windowsRootLength(std::string_view clean) {
  if (startsWithDrive(clean)) return 3;
  if (clean.starts_with("//")) return 2;
  if (clean.starts_with('/')) return 1;
  return 0;
}

// The cleaned Windows path's folder: the text before its last slash, or its root where the last
// element stands right below it (the root's own folder is the root), or "." for a relative path of
// one element.
std::string windowsParent(std::string_view clean) {
  const std::size_t root = windowsRootLength(clean);
  const std::size_t slash = clean.rfind('/');
  if (slash == std::string_view::npos || slash < root) return root > 0 ? std::string(clean.substr(0, root)) : ".";
  return std::string(clean.substr(0, slash));
}

std::string windowsEnclosing(std::string_view clean) {
  const std::size_t root = windowsRootLength(clean);
  const std::size_t slash = clean.rfind('/');
  if (clean == "." || clean.size() == root || slash == std::string_view::npos || slash < root) return {};
  return std::string(clean.substr(0, slash));
}

std::string_view posixRootName(std::string_view root) {
  std::size_t end = root.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::size_t slash = root.rfind('/', end);
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return root.substr(start, end + 1 - start);
}

std::string_view windowsRootName(std::string_view root) {
  const std::size_t drive = startsWithDrive(root) ? 2 : 0;
  std::size_t end = root.size();
  while (end > drive && isWindowsSeparator(root[end - 1])) --end;
  if (end == drive) return drive > 0 ? root.substr(0, drive) : std::string_view("/");
  std::size_t start = end;
  while (start > drive && !isWindowsSeparator(root[start - 1])) --start;
  return root.substr(start, end - start);
}

bool holdsParentElementBetween(std::string_view path, bool (*isSeparator)(char)) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (path.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

std::string cleanPath(PathSystem system, std::string_view path) {
  return system == PathSystem::windows ? cleanWirePath(path) : paths::clean(path);
}

bool isAbsolutePath(PathSystem system, std::string_view path) {
  if (system == PathSystem::posix) return path.starts_with('/');
  return startsWithDrive(path) || (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]));
}

std::string rootFolderOf(PathSystem system, std::string_view path) {
  if (system == PathSystem::posix) return path.starts_with('/') ? "/" : ".";
  const std::string clean = cleanWirePath(path);
  const std::size_t root = windowsRootLength(clean);
  return root > 0 ? clean.substr(0, root) : ".";
}

std::string joinPath(PathSystem system, std::string_view folder, std::string_view name) {
  if (system == PathSystem::posix) return paths::join(folder, name);
  if (folder.empty()) return cleanWirePath(name);
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder);
  // A folder that ends in its separator ("/", "C:/") takes none more: "/" and "/x" would read as
  // the two slashes of a network path.
  if (!isWindowsSeparator(folder.back())) joined.push_back('/');
  joined.append(name);
  return cleanWirePath(joined);
}

std::string parentOf(PathSystem system, std::string_view path) {
  return system == PathSystem::windows ? windowsParent(cleanWirePath(path)) : paths::parent(path);
}

std::string lookupFolderOf(PathSystem system, std::string_view path) {
  return system == PathSystem::windows ? windowsParent(cleanWirePath(path)) : paths::lookupFolder(path);
}

std::string enclosingOnPathOf(PathSystem system, std::string_view path) {
  return system == PathSystem::windows ? windowsEnclosing(cleanWirePath(path)) : paths::enclosingOnPath(path);
}

std::string childPrefixOf(PathSystem system, std::string_view cleanFolder) {
  // A cleaned Windows root ("C:/", "/", "//") already ends in its slash.
  if (system == PathSystem::windows && cleanFolder.ends_with('/')) return std::string(cleanFolder);
  return paths::childPrefix(cleanFolder);
}

std::string_view rootNameOf(PathSystem system, std::string_view root) {
  return system == PathSystem::windows ? windowsRootName(root) : posixRootName(root);
}

bool holdsParentElement(PathSystem system, std::string_view path) {
  if (system == PathSystem::posix) return holdsParentElementBetween(path, [](char c) { return c == '/'; });
  if (startsWithDrive(path)) path.remove_prefix(2);
  return holdsParentElementBetween(path, isWindowsSeparator);
}

std::size_t longestPathBytes(PathSystem system) {
  if (system == PathSystem::windows) return 32767 - 4;
  return PATH_MAX - 1;
}

}  // namespace kestrow::sys::rules
