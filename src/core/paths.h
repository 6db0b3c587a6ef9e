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

// The path up to and including its last slash, cleaned; "." when there is no slash.
std::string parent(std::string_view path);

}  // namespace kestrow::paths
