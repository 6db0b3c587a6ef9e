#include "files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "core/json_reply.h"
#include "core/paths.h"
#include "core/query.h"
#include "core/unicode.h"
#include "files/folder_reading.h"

namespace kestrow {

namespace files {

std::string childPathPrefix(std::string_view folder) {
  std::string prefix = paths::clean(folder);
  if (prefix == ".") return {};
  if (prefix != "/") prefix.push_back('/');
  return prefix;
}

std::expected<std::vector<entry>, Error> listFolder(const std::string& path) {
  auto contents = readFolder(path);
  if (!contents) return std::unexpected(contents.error());

  const std::string prefix = childPathPrefix(path);
  std::vector<entry> items;
  std::vector<std::string> keys;  // each item's lower-cased name, computed once for the sort
  items.reserve(contents->entries.size());
  keys.reserve(contents->entries.size());
  for (auto& item : contents->entries) {
    // Relative to the open folder: no path lookup per item, and the same folder throughout.
    auto meta = sys::fstatAt(contents->folder.get(), item.name.c_str(), item.name, AT_SYMLINK_NOFOLLOW);
    if (!meta) continue;
    bool isDir = item.type == DT_UNKNOWN ? S_ISDIR(meta->st_mode) : item.type == DT_DIR;
    keys.push_back(unicode::toLower(item.name));
    std::string itemPath = prefix + item.name;
    items.push_back(entry{std::move(item.name), std::move(itemPath), isDir, static_cast<std::int64_t>(meta->st_size),
                          sys::modSeconds(*meta)});
  }

  std::vector<std::uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (items[a].IsDir != items[b].IsDir) return items[a].IsDir;
    return keys[a] < keys[b];  // bytewise: char_traits<char> compares as unsigned char
  });
  std::vector<entry> sorted;
  sorted.reserve(items.size());
  for (std::uint32_t index : order) sorted.push_back(std::move(items[index]));
  return sorted;
}

}  // namespace files

void handleList(http::Request& request, http::Reply& reply) {
  std::string path = queryValue(request.query, "path");
  if (path.empty()) return writeErr(reply, 400, "path required");
  auto items = files::listFolder(path);  // the folder is closed once this returns
  if (!items) return writeErr(reply, 400, "cannot read folder: " + items.error().text);
  writeJSON(reply, 200, json::Object().add("entries", *items).add("path", path));
}

}  // namespace kestrow
