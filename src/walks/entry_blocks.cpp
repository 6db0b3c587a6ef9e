#include "walks/entry_blocks.h"

#include <algorithm>
#include <utility>

#include "core/json/json.h"
#include "core/os/sys.h"

namespace kestrow::walks {

namespace {

// Large enough that most of a block lies in whole huge pages, so that a long list is faulted in a
// few times a block rather than once every 4 KiB. What a short list leaves unused is never touched:
// it costs address space, and at most one huge page of memory beyond what the list holds.
constexpr std::size_t blockBytes = 8 << 20;

}  // namespace

void EntryBlocks::appendFile(std::string_view name, std::string_view path, std::int64_t size,
                             std::int64_t modTime) {
  // The longest encoding an entry can take: every byte of its texts escaped as \u00XX or \ufffd.
  const std::size_t worst = 6 * (name.size() + path.size()) + 96;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < worst) {
    std::string& fresh = blocks_.emplace_back();
    fresh.reserve(std::max(blockBytes, worst));
    sys::adviseFilledWhole(fresh.data(), fresh.capacity());
  }
  std::string& block = blocks_.back();
  block.push_back(count_ == 0 ? '[' : ',');
  ++count_;
  const std::size_t folderLength = path.size() - std::min(path.size(), name.size());
  if (folderLength == 0 || path[folderLength - 1] != '/' || path.substr(folderLength) != name) {
    json::appendEntry(block, name, path, false, size, modTime);
    return;
  }
  const std::string_view folder = path.substr(0, folderLength);
  if (folder != folder_) {
    folder_.assign(folder);
    encodedFolder_.clear();
    json::appendStringContent(encodedFolder_, folder);
  }
  json::appendEntryInFolder(block, name, encodedFolder_, false, size, modTime);
}

std::vector<std::string> EntryBlocks::takeBlocks() && {
  std::vector<std::string> blocks = std::move(blocks_);
  blocks.emplace_back(count_ == 0 ? "null" : "]");
  blocks_.clear();
  count_ = 0;
  return blocks;
}

}  // namespace kestrow::walks
