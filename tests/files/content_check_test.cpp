// Which opened files "/read" and "/hash" send the content of, and which they refuse before the status.
#include "files/content_check.h"

#include <gtest/gtest.h>

namespace kestrow::files {
namespace {

TEST(ContentCheckTest, StreamsAndFilesOnlyInTheCloudAreRefusedBeforeTheStatus) {
  struct Case {
    const char* what;
    sys::ItemKind kind;
    bool onlyInCloud;
    ContentVerdict expected;
  };
  const Case cases[] = {
      {"a file on this computer", sys::ItemKind::file, false, ContentVerdict::serve},
      {"a file only in the cloud", sys::ItemKind::file, true, ContentVerdict::inCloud},
      {"a folder", sys::ItemKind::folder, false, ContentVerdict::serve},
      {"a folder only in the cloud: its reading fails at once, into an empty body", sys::ItemKind::folder, true,
       ContentVerdict::serve},
      {"a block device", sys::ItemKind::other, false, ContentVerdict::serve},
      {"a pipe, socket or character device", sys::ItemKind::stream, false, ContentVerdict::notRegular},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeOpenedContent(c.kind, c.onlyInCloud), c.expected) << c.what;
}

}  // namespace
}  // namespace kestrow::files
