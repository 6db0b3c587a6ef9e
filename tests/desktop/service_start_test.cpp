// Which starts count as the login item's: launchd's job label in the environment, or launchd
// (process 1) as the parent, either one alone.
#include "desktop/service_start.h"

#include <gtest/gtest.h>

namespace kestrow::desktop {
namespace {

TEST(ServiceStartTest, TheLoginItemsLabelOrProcessOneAsParentMarkTheLoginItem) {
  struct Case {
    const char* label;
    int parent;
    bool loginItem;
  };
  const Case cases[] = {
      {"com.dravemont.qtbkestrowagent", 1, true},
      {"com.dravemont.qtbkestrowagent", 4711, true},  // launchd that sets the label, through a wrapper
      {"", 1, true},                                   // launchd that no longer sets the label
      {"", 4711, false},                               // started from a shell
      {"0", 4711, false},                              // a terminal sets the variable too
      {"com.apple.Terminal", 4711, false},
      {"com.dravemont.qtbkestrowagent.other", 4711, false},
      {"com.dravemont.qtbkestrowagen", 4711, false},
      {"COM.DRAVEMONT.QTBKESTROWAGENT", 4711, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(startedAsLoginItem(c.label, c.parent), c.loginItem) << '"' << c.label << "\" " << c.parent;
  }
}

}  // namespace
}  // namespace kestrow::desktop
