#include "files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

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

namespace {

// What a listed item needs of its metadata.
struct ItemMeta {
  bool read = false;
  bool isDir = false;
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

// Folders this large have their metadata read by two threads: the time goes into the kernel's
// per-entry lookups, which run side by side.
constexpr std::size_t splitMetadataFrom = 4096;

void readMetadata(const FolderContents& contents, std::size_t from, std::size_t to, std::vector<ItemMeta>& metas) {
  for (std::size_t i = from; i < to; ++i) {
    const auto& item = contents.entries[i];
    // Relative to the open folder: no path lookup per item, and the same folder throughout.
    auto meta = sys::fstatAt(contents.folder.get(), item.name.c_str(), item.name, AT_SYMLINK_NOFOLLOW);
    if (!meta) continue;
    bool isDir = item.type == DT_UNKNOWN ? S_ISDIR(meta->st_mode) : item.type == DT_DIR;
    metas[i] = ItemMeta{true, isDir, static_cast<std::int64_t>(meta->st_size), sys::modSeconds(*meta)};
  }
}

std::vector<ItemMeta> readAllMetadata(const FolderContents& contents) {
  const std::size_t count = contents.entries.size();
  std::vector<ItemMeta> metas(count);
  std::size_t half = count >= splitMetadataFrom ? count / 2 : count;
  std::optional<std::thread> helper;
  std::exception_ptr helperFailure;
  if (half < count) {
    try {
      helper.emplace([&] {
        // The helper's outermost frame: its failure fails the listing on the request's own thread.
        try {
          readMetadata(contents, half, count, metas);
        } catch (...) {
          helperFailure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      half = count;  // no thread to be had: this one reads everything
    }
  }
  struct JoinOnExit {
    std::optional<std::thread>& thread;
    ~JoinOnExit() {
      if (thread) thread->join();
    }
  } joinOnExit{helper};
  readMetadata(contents, 0, half, metas);
  if (helper) {
    helper->join();
    helper.reset();
  }
  if (helperFailure) std::rethrow_exception(helperFailure);
  return metas;
}

}  // namespace

std::expected<std::vector<entry>, Error> listFolder(const std::string& path) {
  auto contents = readFolder(path);
  if (!contents) return std::unexpected(contents.error());
  std::vector<ItemMeta> metas = readAllMetadata(*contents);

  const std::string prefix = childPathPrefix(path);
  std::vector<entry> items;
  std::vector<std::string> keys;  // each item's lower-cased name, computed once for the sort
  items.reserve(contents->entries.size());
  keys.reserve(contents->entries.size());
  for (std::size_t i = 0; i < contents->entries.size(); ++i) {
    if (!metas[i].read) continue;
    auto& item = contents->entries[i];
    keys.push_back(unicode::toLower(item.name));
    std::string itemPath = prefix + item.name;
    items.push_back(entry{std::move(item.name), std::move(itemPath), metas[i].isDir, metas[i].size, metas[i].modTime});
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
