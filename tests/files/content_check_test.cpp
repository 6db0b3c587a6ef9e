// Which opened files "/read" and "/hash" send the content of, and which they refuse before the status.
#include "files/content_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace kestrow::files {
namespace {

TEST(ContentCheckTest, StreamsAndFilesOnlyInTheCloudAreRefusedBeforeTheStatus) {
  struct Case {
    const char* what;
    mode_t mode;
    bool onlyInCloud;
    ContentVerdict expected;
  };
  const Case cases[] = {
      {"a file on this computer", S_IFREG | 0644, false, ContentVerdict::serve},
      {"a file only in the cloud", S_IFREG | 0644, true, ContentVerdict::inCloud},
      {"a folder", S_IFDIR | 0755, false, ContentVerdict::serve},
      {"a folder only in the cloud: its reading fails at once, into an empty body", S_IFDIR | 0755, true,
       ContentVerdict::serve},
      {"a block device", S_IFBLK | 0660, false, ContentVerdict::serve},
      {"a pipe", S_IFIFO | 0644, false, ContentVerdict::notRegular},
      {"a socket", S_IFSOCK | 0755, false, ContentVerdict::notRegular},
      {"a character device", S_IFCHR | 0666, false, ContentVerdict::notRegular},
  };
  for (const auto& c : cases) EXPECT_EQ(judgeOpenedContent(c.mode, c.onlyInCloud), c.expected) << c.what;
}

}  // namespace
}  // namespace kestrow::files
