// The file list of a walk reply, encoded as JSON while the walk finds the files. It is kept in a
// chain of blocks that never grow by copying, and is written to the reply block by block, each
// block freed once written, so a listing is held in memory about once, as the text that is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_message.h"
#include "core/json.h"

namespace kestrow::walks {

class EntryBlocks {
 public:
  // Appends the entry of a file (is_dir false).
  void appendFile(std::string_view name, std::string_view path, std::int64_t size, std::int64_t modTime);
  std::int64_t count() const { return count_; }
  // The list as JSON: "[...]", or "null" when it holds nothing.
  std::string text() const;

  // Sends `object` with this list as the member `key` (keys still in byte order), status 200 and
  // a Content-Length; the blocks are freed as they are written.
  void reply(http::Reply& reply, json::Object object, std::string_view key);

 private:
  std::vector<std::string> blocks_;
  std::uint64_t bytes_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace kestrow::walks
