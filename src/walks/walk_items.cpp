#include "walks/walk_items.h"

#include <algorithm>
#include <cstring>

namespace kestrow::walks {

std::string_view rootName(std::string_view root) {
  std::size_t end = root.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::size_t slash = root.rfind('/', end);
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return root.substr(start, end + 1 - start);
}

bool hasParentElement(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(i, end - i) == "..") return true;
    i = end + 1;
  }
  return false;
}

std::optional<Outcome> visitRootUnlessFolder(const std::string& rootPath, WalkItem& item, const VisitStep& visit) {
  auto st = sys::lstat(rootPath);
  if (!st) {
    item.error = &st.error();
    return visit(item);
  }
  fillMetadata(item, *st);
  if (!item.isDir) return visit(item);
  return std::nullopt;
}

Outcome visitFailedChild(WalkItem& item, const Error& error, const VisitStep& visit) {
  item.error = &error;
  return visit(item) == Outcome::stop ? Outcome::stop : Outcome::proceed;
}

void fillMetadata(WalkItem& item, const sys::Stat& st) {
  item.isDir = S_ISDIR(st.st_mode);
  item.hasMetadata = true;
  item.size = static_cast<std::int64_t>(st.st_size);
  item.modTime = sys::modSeconds(st);
}

std::expected<void, Error> readSortedNames(int dirFd, std::string_view pathForErrors, sys::FolderNames& names) {
  auto read = sys::readFolderNames(dirFd, pathForErrors, names);
  if (!read) return read;
  const char* bytes = names.bytes.data();
  std::sort(names.names.begin(), names.names.end(), [bytes](const auto& a, const auto& b) {
    return std::strcmp(bytes + a.offset, bytes + b.offset) < 0;  // unsigned bytes, so byte order
  });
  return {};
}

}  // namespace kestrow::walks
