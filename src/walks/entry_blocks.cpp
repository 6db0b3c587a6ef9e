#include "walks/entry_blocks.h"

#include <algorithm>
#include <utility>

#include "core/json/json.h"

namespace kestrow::walks {

namespace {

constexpr std::size_t blockBytes = 1 << 20;

}  // namespace

void EntryBlocks::appendFile(std::string_view name, std::string_view path, std::int64_t size,
                             std::int64_t modTime) {
  // The longest encoding an entry can take: every byte of its texts escaped as \u00XX or \ufffd.
  const std::size_t worst = 6 * (name.size() + path.size()) + 96;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < worst) {
    blocks_.emplace_back().reserve(std::max(blockBytes, worst));
  }
  std::string& block = blocks_.back();
  block.push_back(count_ == 0 ? '[' : ',');
  json::appendEntry(block, name, path, false, size, modTime);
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
