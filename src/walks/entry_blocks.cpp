#include "walks/entry_blocks.h"

#include <algorithm>

namespace kestrow::walks {

namespace {

constexpr std::size_t blockBytes = 1 << 20;
// Stands for the list in the encoded object: a raw control byte, which encoded text never holds.
constexpr std::string_view listMark = "\x01";

}  // namespace

void EntryBlocks::appendFile(std::string_view name, std::string_view path, std::int64_t size,
                             std::int64_t modTime) {
  // The longest encoding an entry can take: every byte of its texts escaped as \u00XX or \ufffd.
  const std::size_t worst = 6 * (name.size() + path.size()) + 96;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < worst) {
    blocks_.emplace_back().reserve(std::max(blockBytes, worst));
  }
  std::string& block = blocks_.back();
  const std::size_t before = block.size();
  block.push_back(count_ == 0 ? '[' : ',');
  json::appendEntry(block, name, path, false, size, modTime);
  bytes_ += block.size() - before;
  ++count_;
}

std::string EntryBlocks::text() const {
  if (count_ == 0) return "null";
  std::string out;
  out.reserve(bytes_ + 1);
  for (const auto& block : blocks_) out.append(block);
  out.push_back(']');
  return out;
}

void EntryBlocks::reply(http::Reply& reply, json::Object object, std::string_view key) {
  const std::string encoded = object.addEncoded(key, std::string(listMark)).encode();
  const std::size_t mark = encoded.find(listMark);
  const std::string_view head = std::string_view(encoded).substr(0, mark);
  std::string tail(count_ == 0 ? "null" : "]");
  tail.append(encoded, mark + listMark.size()).push_back('\n');

  reply.setHeader("Content-Type", "application/json");
  reply.begin(200, head.size() + bytes_ + tail.size());
  bool open = reply.write(head);
  for (auto& block : blocks_) {
    if (open) open = reply.write(block);
    std::string().swap(block);
  }
  blocks_.clear();
  if (open) reply.write(tail);
}

}  // namespace kestrow::walks
