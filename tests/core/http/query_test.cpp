#include "core/http/query.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(QueryTest, FirstWellFormedValueCounts) {
  struct Case {
    const char* query;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"path=/a&path=/b", "path", "/a"},
      {"path=%2Ftmp+x", "path", "/tmp x"},
      {"path", "path", ""},
      {"path=a=b", "path", "a=b"},
      {"path=a;b&path=c", "path", "c"},          // a pair holding ";" is dropped
      {"path=%zz&path=ok", "path", "ok"},        // malformed escape drops the pair
      {"path=%4", "path", ""},
      {"&&path=x&", "path", "x"},
      {"Path=x", "path", ""},                    // names are case-sensitive
      {"p%61th=y", "path", "y"},                 // names are decoded too
      {"path=%FF", "path", "\xFF"},
      {"", "path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, c.name), c.expected) << c.query;
}

}  // namespace
}  // namespace kestrow
