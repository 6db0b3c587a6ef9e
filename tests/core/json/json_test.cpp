#include "core/json/json.h"

#include <gtest/gtest.h>

#include "core/json/json_body.h"

namespace kestrow {
namespace {

std::string encoded(std::string_view text) {
  std::string out;
  json::appendString(out, text);
  return out;
}

// The whole text that writePieces hands over, from a copy so that the object stays as it was.
std::string encoded(const json::Object& object) {
  std::string out;
  json::Object(object).writePieces([&out](std::string& piece) {
    out.append(piece);
    return true;
  });
  return out;
}

TEST(JsonWriterTest, StringsAreEscapedByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/slash", "\"plain/slash\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\x7f", "\"\x7f\""},
      {"\xff", "\"\\ufffd\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},            // cut-short sequence: one per byte
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // encoded surrogate
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},            // overlong
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(encoded(input), expected);
}

TEST(JsonWriterTest, ObjectsSortKeysAndEntriesKeepFieldOrder) {
  json::Object object;
  object.add("version", "1.0.2").add("app", "x").add("paired", true).add("size", std::int64_t{-5});
  EXPECT_EQ(encoded(object), R"({"app":"x","paired":true,"size":-5,"version":"1.0.2"})");
  std::vector<entry> none;
  EXPECT_EQ(encoded(json::Object().add("entries", none)), R"({"entries":null})");
  std::vector<entry> one{{"n<", "/p", true, 4096, -1}};
  EXPECT_EQ(encoded(json::Object().add("entries", one)),
            R"({"entries":[{"name":"n\u003c","path":"/p","is_dir":true,"size":4096,"mod_time":-1}]})");
}

TEST(JsonWriterTest, BlockValuesStaySeparatePiecesInKeyOrder) {
  json::Object object;
  object.add("z", 1).addEncoded("files", std::vector<std::string>{"[1", ",2", "]"}).add("a", "x");
  EXPECT_EQ(encoded(object), R"({"a":"x","files":[1,2],"z":1})");
  EXPECT_EQ(object.encodedSize(), encoded(object).size());
  std::vector<std::string> pieces;
  const bool complete = std::move(object).writePieces([&pieces](std::string& piece) {
    if (!piece.empty()) pieces.push_back(piece);
    return true;
  });
  EXPECT_TRUE(complete);
  EXPECT_EQ(pieces, (std::vector<std::string>{R"({"a":)", R"("x")", R"(,"files":)", "[1", ",2", "]", R"(,"z":)", "1", "}"}));
  EXPECT_EQ(encoded(json::Object()), "{}");
}

TEST(JsonBodyTest, DecodesPathBodyByTheRules) {
  struct Case {
    std::string body;
    bool ok;
    std::string path, from, to;
  };
  const Case cases[] = {
      {R"({"path":"/tmp"})", true, "/tmp", "", ""},
      {R"({"PATH":"/tmp"})", true, "/tmp", "", ""},
      {R"({"Path":"/a","path":"/b"})", true, "/b", "", ""},
      {R"({"path":"/a","PATH":"/b"})", true, "/b", "", ""},
      {R"(  {"path":"/tmp"} trailing garbage {)", true, "/tmp", "", ""},
      {R"({"path":"/a","path":null})", true, "/a", "", ""},
      {R"({"from":"a","to":"b","x":[1,{"y":null}]})", true, "", "a", "b"},
      // Members of other names are passed over whatever they hold: quotes, brackets and escapes
      // inside strings, nesting, numbers up against the closing brace.
      {R"({"x":"a\"}]b","path":"/p"})", true, "/p", "", ""},
      {R"({"x":"\\","path":"/p"})", true, "/p", "", ""},
      {R"({"x" : -1.5e+3 , "path":"/p"})", true, "/p", "", ""},
      {R"({"x":[[],{},"]",true,false,null,0],"path":"/p","n":12})", true, "/p", "", ""},
      {"null", true, "", "", ""},
      {R"({"path":"\u00e9\ud83d\ude00"})", true, "\xc3\xa9\xf0\x9f\x98\x80", "", ""},
      {R"({"path":"\ud800x\udc00"})", true, "\xef\xbf\xbdx\xef\xbf\xbd", "", ""},
      {"{\"path\":\"a\xff\"}", true, "a\xef\xbf\xbd", "", ""},
      {R"({"p\u0061th":"/esc"})", true, "/esc", "", ""},
      {"", false, "", "", ""},
      {"   \n", false, "", "", ""},
      {R"({"path":5})", false, "", "", ""},
      {R"({"path":"/tmp","to":true})", false, "", "", ""},
      {R"(["/tmp"])", false, "", "", ""},
      {R"("/tmp")", false, "", "", ""},
      {R"({"path":"/tmp")", false, "", "", ""},
      {"{\"path\":\"a\nb\"}", false, "", "", ""},
      {R"({"path":"/tmp",})", false, "", "", ""},
      {R"({'path':'/tmp'})", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto body = json::decodePathBody(c.body);
    ASSERT_EQ(body.has_value(), c.ok) << c.body;
    if (!body) continue;
    EXPECT_EQ(body->Path, c.path) << c.body;
    EXPECT_EQ(body->From, c.from) << c.body;
    EXPECT_EQ(body->To, c.to) << c.body;
  }
}

TEST(JsonBodyTest, ScanKnowsWhenAValueIsCompleteOrTooDeep) {
  EXPECT_EQ(json::scanFirstValue(R"({"path":"/t)", false).state, json::ScanState::needMore);
  EXPECT_EQ(json::scanFirstValue(R"({"path":"/t)", true).state, json::ScanState::invalid);
  EXPECT_EQ(json::scanFirstValue("12", false).state, json::ScanState::needMore);
  EXPECT_EQ(json::scanFirstValue("12", true).state, json::ScanState::complete);
  EXPECT_EQ(json::scanFirstValue("nul", false).state, json::ScanState::needMore);
  auto complete = json::scanFirstValue("{} {", false);
  EXPECT_EQ(complete.state, json::ScanState::complete);
  EXPECT_EQ(complete.end, 2u);
  std::string deep(json::maxDepth, '[');
  deep += std::string(json::maxDepth, ']');
  EXPECT_EQ(json::scanFirstValue(deep, true).state, json::ScanState::complete);
  std::string tooDeep(json::maxDepth + 1, '[');
  tooDeep += std::string(json::maxDepth + 1, ']');
  EXPECT_EQ(json::scanFirstValue(tooDeep, true).state, json::ScanState::invalid);
  std::string hugeNesting = "{\"x\":" + std::string(1000000, '[');
  EXPECT_FALSE(json::decodePathBody(hugeNesting).has_value());
}

}  // namespace
}  // namespace kestrow
