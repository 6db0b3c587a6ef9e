#include "core/base/paths.h"


namespace kestrow::paths {

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // `floor` is where ".." may no longer remove anything: after the root slash, or after the
  // leading ".." elements of a relative path.
  std::size_t floor = out.size();
  std::size_t i = 0;
  const std::size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = n;
    std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        std::size_t cut = out.size();
        while (cut > floor && out[cut - 1] != '/') --cut;
        if (cut > floor) --cut;  // the slash before the removed element
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(element);
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return clean(name);
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).push_back('/');
  joined.append(name);
  return clean(joined);
}

std::string parent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return clean(path.substr(0, slash + 1));
}

std::string lookupFolder(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string enclosingOnPath(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  if (start > 1) return std::string(path.substr(0, start - 1));
  return {};
}

bool onlyParentElements(std::string_view cleanPath) {
  if (cleanPath.empty()) return false;
  for (std::size_t at = 0; at < cleanPath.size(); at += 3) {
    if (cleanPath.substr(at, 2) != ".." || (at + 2 < cleanPath.size() && cleanPath[at + 2] != '/')) return false;
  }
  return true;
}

std::string childPrefix(std::string_view cleanFolder) {
  if (cleanFolder == ".") return {};
  std::string prefix(cleanFolder);
  if (prefix != "/") prefix.push_back('/');
  return prefix;
}

}  // namespace kestrow::paths
