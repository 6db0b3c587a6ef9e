#include "files/listing.h"


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <numeric>
#include <utility>

#include "core/base/lock_rules.h"
#include "core/serving/helper_pool.h"
#include "core/serving/json_reply.h"
#include "core/serving/required_input.h"
#include "core/base/unicode.h"
#include "core/os/wire_paths.h"
#include "files/folder_reading.h"

namespace kestrow::files {

namespace {

// What a listed item needs of its metadata.
struct ItemMeta {
  bool read = false;
  bool isDir = false;
  std::int64_t size = 0;
  std::int64_t modTime = 0;
};

// Folders this large have their metadata read by this thread and a helper side by side: the time
// goes into the kernel's per-entry lookups, which run in parallel. With a processor free, the helper
// saves 10-25% from about 500 entries on; below that its start costs about what it saves, and on a
// busy machine it saves nothing, so it starts only at twice that size.
constexpr std::size_t splitMetadataFrom = 1024;
// Entries claimed at a time: small, so that neither thread is left holding a long tail.
constexpr std::size_t metadataBlock = 64;

void readMetadata(const FolderContents& contents, int folderFd, std::size_t from, std::size_t to,
                  std::vector<ItemMeta>& metas) {
  for (std::size_t i = from; i < to; ++i) {
    const auto& item = contents.entries[i];
    if (item.facts) {  // as the folder reading gave them (Windows): no lookup
      metas[i] = ItemMeta{true, sys::isOwnFolderByTypeOrFacts(item.type, *item.facts), item.facts->size, item.facts->modSeconds};
      continue;
    }
    // Relative to the open folder: no path lookup per item, and the same folder throughout.
    auto meta = sys::lstatChild(folderFd, item.name.c_str(), item.name);
    if (!meta) continue;
    metas[i] = ItemMeta{true, sys::isOwnFolderByTypeOrMeta(item.type, *meta), meta->size, meta->modSeconds};
  }
}

// The metadata reading of one listing, shared by the threads that take part. Blocks are claimed
// from `next`; `done` counts the entries of finished blocks. The contents and the results are
// touched only inside a claimed block, and the listing waits until every entry is done, so they
// outlive every use; the helper holds this record itself, since it may start after the listing ended.
struct MetadataWork {
  const FolderContents* contents;
  std::vector<ItemMeta>* metas;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  Mutex doneLock;
  std::condition_variable doneChanged;
  std::size_t done GUARDED_BY(doneLock) = 0;
  // Written by the helper inside a block, read once all are done: the count's lock orders the two,
  // which is more than an annotation can say, so this one is not marked.
  std::exception_ptr helperFailure;
};

// Reads blocks until none is left. A block that fails still counts as done, so that the listing
// never waits for entries nobody will read; the first failure is kept in `failure`. `ownFolder`
// asks for a descriptor of the folder of this thread's own, opened once a block is claimed: lookups
// from two threads through one descriptor contend on its reference count. The next block is claimed
// before the current one counts as done, so that the own descriptor is closed before the last
// block this thread reads is done: the listing never returns with it open.
void readBlocks(MetadataWork& work, bool ownFolder, std::exception_ptr& failure) {
  sys::Fd own;
  auto claim = [&] { return work.next.fetch_add(metadataBlock, std::memory_order_relaxed); };
  for (std::size_t from = claim(); from < work.count;) {
    std::size_t to = std::min(from + metadataBlock, work.count);
    const FolderContents& contents = *work.contents;
    try {
      if (ownFolder && !own.valid()) {
        own = sys::openFolderAt(contents.folder.get(), ".", ".").value_or(sys::Fd());
        ownFolder = own.valid();
      }
      readMetadata(contents, own.valid() ? own.get() : contents.folder.get(), from, to, *work.metas);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    std::size_t next = claim();
    if (next >= work.count) own = sys::Fd();
    {
      MutexLock lock(work.doneLock);
      work.done += to - from;
    }
    work.doneChanged.notify_one();
    from = next;
  }
}

// Every item's metadata, in the entries' order. A failure on either thread fails the listing here,
// on the request's own thread, once no thread touches the results any more.
std::vector<ItemMeta> readAllMetadata(const FolderContents& contents) {
  const std::size_t count = contents.entries.size();
  std::vector<ItemMeta> metas(count);
  auto work = std::make_shared<MetadataWork>(&contents, &metas, count);
  if (count >= splitMetadataFrom) {
    // A helper of the process's pool, when one is free (else this thread reads everything). It
    // is not waited for as such: on a busy machine it may get no processor until this thread has
    // read everything, and then it only finds nothing left to claim.
    processHelpers().lend(1, [work] { readBlocks(*work, true, work->helperFailure); });
  }
  std::exception_ptr failure;
  readBlocks(*work, false, failure);
  {
    MutexLock lock(work->doneLock);
    while (work->done != count) lock.wait(work->doneChanged);
  }
  if (failure) std::rethrow_exception(failure);
  if (work->helperFailure) std::rethrow_exception(work->helperFailure);
  return metas;
}

}  // namespace

std::expected<std::vector<entry>, Error> readListing(const std::string& path) {
  auto contents = readFolder(path);
  if (!contents) return std::unexpected(contents.error());
  std::vector<ItemMeta> metas = readAllMetadata(*contents);

  const std::string prefix = wire::childPrefix(wire::clean(path));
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
    // Bytewise (char_traits<char> compares as unsigned char). Names equal once lower-cased
    // ("README", "readme") fall back to their own bytes, so a listing comes out the same every time.
    if (int order = keys[a].compare(keys[b]); order != 0) return order < 0;
    return items[a].Name < items[b].Name;
  });
  std::vector<entry> sorted;
  sorted.reserve(items.size());
  for (std::uint32_t index : order) sorted.push_back(std::move(items[index]));
  return sorted;
}

void handleList(http::Request& request, http::Reply& reply) {
  const auto required = requireQueryPath(request, reply);
  if (!required) return;
  const std::string& path = *required;
  auto items = readListing(path);  // the folder is closed once this returns
  if (!items) return writeErr(reply, 400, "cannot read folder: " + items.error().text());
  json::Object result;
  result.add("entries", *items).add("path", path);
  writeJSON(reply, 200, std::move(result));
}

}  // namespace kestrow::files
