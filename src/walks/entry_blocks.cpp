#include "walks/entry_blocks.h"

#include <algorithm>
#include <utility>

#include "core/json/json.h"

namespace kestrow::walks {

namespace {

constexpr std::size_t blockBytes = 1 << 20;

}  // namespace

void EntryBlocks::encodeFile(std::string& out, std::string_view name, std::string_view path, std::int64_t size,
                             std::int64_t modTime) {
  json::appendEntry(out, name, path, false, size, modTime);
}

void EntryBlocks::appendEncoded(std::string_view entry) {
  const std::size_t needed = entry.size() + 1;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < needed) {
    blocks_.emplace_back().reserve(std::max(blockBytes, needed));
  }
  std::string& block = blocks_.back();
  block.push_back(count_ == 0 ? '[' : ',');
  block.append(entry);
  ++count_;
}

std::vector<std::string> EntryBlocks::takeBlocks() && {
  std::vector<std::string> blocks = std::move(blocks_);
  blocks.emplace_back(count_ == 0 ? "null" : "]");
  blocks_.clear();
  count_ = 0;
  return blocks;
}

}  // namespace kestrow::walks
