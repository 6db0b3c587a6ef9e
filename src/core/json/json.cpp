#include "core/json/json.h"

#include <algorithm>
#include <array>

#include "core/base/ascii.h"
#include "core/base/unicode.h"

namespace kestrow::json {

namespace {

// What each ASCII byte needs: 0 = itself, otherwise the escape's second character ('u' for \u00XX).
constexpr auto makeEscapeTable() {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  return table;
}
constexpr auto escapeTable = makeEscapeTable();

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendStringContent(out, text);
  out.push_back('"');
}

void appendStringContent(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  std::size_t runStart = 0;  // bytes written unchanged are copied in runs
  std::size_t i = 0;
  while (i < n) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      char escape = escapeTable[byte];
      if (escape == 0) {
        ++i;
        continue;
      }
      out.append(text.data() + runStart, i - runStart);
      out.push_back('\\');
      out.push_back(escape);
      if (escape == 'u') {
        out.append("00");
        out.push_back(ascii::hexDigits[byte >> 4]);
        out.push_back(ascii::hexDigits[byte & 0xF]);
      }
      runStart = ++i;
      continue;
    }
    std::size_t len = unicode::sequenceLength(text, i);
    if (len == 0) {
      out.append(text.data() + runStart, i - runStart);
      out.append("\\ufffd");
      runStart = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (len == 3 && byte == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out.append(text.data() + runStart, i - runStart);
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      runStart = i;
      continue;
    }
    i += len;
  }
  out.append(text.data() + runStart, n - runStart);
}

void appendEntry(std::string& out, const entry& record) {
  appendEntry(out, record.Name, record.Path, record.IsDir, record.Size, record.ModTime);
}

namespace {

void appendEntryTail(std::string& out, bool isDir, std::int64_t size, std::int64_t modTime) {
  out.append(isDir ? ",\"is_dir\":true,\"size\":" : ",\"is_dir\":false,\"size\":");
  ascii::appendDecimal(out, size);
  out.append(",\"mod_time\":");
  ascii::appendDecimal(out, modTime);
  out.push_back('}');
}

}  // namespace

void appendEntry(std::string& out, std::string_view name, std::string_view path, bool isDir, std::int64_t size,
                 std::int64_t modTime) {
  out.append("{\"name\":");
  appendString(out, name);
  out.append(",\"path\":");
  appendString(out, path);
  appendEntryTail(out, isDir, size, modTime);
}

void appendEntryInFolder(std::string& out, std::string_view name, std::string_view encodedFolder, bool isDir,
                         std::int64_t size, std::int64_t modTime) {
  out.append("{\"name\":");
  appendString(out, name);
  out.append(",\"path\":\"");
  out.append(encodedFolder);
  appendStringContent(out, name);
  out.push_back('"');
  appendEntryTail(out, isDir, size, modTime);
}

void appendEntries(std::string& out, const std::vector<entry>& records) {
  if (records.empty()) {
    out.append("null");
    return;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out.push_back(',');
    appendEntry(out, records[i]);
  }
  out.push_back(']');
}

Object& Object::add(std::string_view key, std::string_view text) {
  std::string encoded;
  appendString(encoded, text);
  return addEncoded(key, std::move(encoded));
}

Object& Object::add(std::string_view key, std::int64_t number) {
  std::string encoded;
  ascii::appendDecimal(encoded, number);
  return addEncoded(key, std::move(encoded));
}

Object& Object::add(std::string_view key, bool flag) { return addEncoded(key, flag ? "true" : "false"); }

Object& Object::add(std::string_view key, const std::vector<entry>& records) {
  std::size_t estimate = 8;
  for (const auto& record : records) estimate += record.Name.size() + record.Path.size() + 80;
  std::string encoded;
  encoded.reserve(estimate);
  appendEntries(encoded, records);
  return addEncoded(key, std::move(encoded));
}

Object& Object::addEncoded(std::string_view key, std::string encoded) {
  members_.push_back(Member{std::string(key), std::move(encoded), {}});
  return *this;
}

Object& Object::addEncoded(std::string_view key, std::vector<std::string> blocks) {
  members_.push_back(Member{std::string(key), {}, std::move(blocks)});
  return *this;
}

void Object::sortMembers() {
  std::stable_sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
}

std::string Object::leadPiece(std::string_view key, bool first) {
  std::string lead(first ? "{" : ",");
  appendString(lead, key);
  lead.push_back(':');
  return lead;
}

std::size_t Object::encodedSize() const {
  std::size_t size = members_.empty() ? 2 : 1;
  for (const auto& member : members_) {
    size += leadPiece(member.key, false).size() + member.value.size();
    for (const auto& block : member.moreBlocks) size += block.size();
  }
  return size;
}

}  // namespace kestrow::json
