// Lexical path helpers: they work on the text alone and never look at the file system.
#pragma once

#include <string>
#include <string_view>

namespace kestrow::paths {

// Runs of slashes become one, "." elements go, ".." removes the element before it (and is dropped
// directly after a leading slash), no trailing slash unless the path is "/", and nothing becomes ".".
std::string clean(std::string_view path);

// `folder` + "/" + `name`, cleaned; an empty folder gives `name` cleaned.
std::string join(std::string_view folder, std::string_view name);

// A path's folder comes in three forms, one for each use:
// The path up to and including its last slash, cleaned; "." when there is no slash. For naming the
// folder to create before the path's own item is made.
std::string parent(std::string_view path);

// The text before the last slash as it stands, "/" for a slash at the start and "." when there is
// none: unlike `parent`, it resolves through links and ".." exactly as the path itself does. For
// making a file in the folder where the system looks up the path's last element.
std::string lookupFolder(std::string_view path);

// Like `lookupFolder`, but trailing slashes are ignored and it is empty where the path names no
// folder before its last element ("a", "/a"). For climbing a path one element at a time.
std::string enclosingOnPath(std::string_view path);

// True when the clean path `cleanPath` is made of ".." elements alone ("..", "../.."): a folder above
// the working folder, whose path can never itself be removed or renamed, as its last element is "..".
bool onlyParentElements(std::string_view cleanPath);

// What the children of the clean folder path `cleanFolder` are appended to, so that prefix + name
// equals join(cleanFolder, name) without cleaning again: "" for ".", "/" for "/", else the path and
// a slash.
std::string childPrefix(std::string_view cleanFolder);

}  // namespace kestrow::paths
