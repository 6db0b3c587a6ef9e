// The file list of a walk reply, encoded as JSON while the walk finds the files. It is kept in a
// chain of blocks that never grow by copying and are handed on as they are to the reply object,
// which writes them block by block and frees each once written: a listing is held in memory about
// once, as the text that is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::walks {

class EntryBlocks {
 public:
  // Appends the entry of a file (is_dir false).
  void appendFile(std::string_view name, std::string_view path, std::int64_t size, std::int64_t modTime);
  std::int64_t count() const { return count_; }
  // The list as JSON in consecutive blocks ("[...]", or "null" when it holds nothing), for
  // json::Object::addEncoded; this is left empty.
  std::vector<std::string> takeBlocks() &&;

 private:
  std::vector<std::string> blocks_;
  std::int64_t count_ = 0;
  // The folder part of the last path listed ("/" included), and the same escaped: a walk lists
  // one folder's files one after another, and their paths differ only in the names.
  std::string folder_;
  std::string encodedFolder_;
};

}  // namespace kestrow::walks
