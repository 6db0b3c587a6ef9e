// The Windows login item: the task definition written out in full for an awkward path, the path
// escaped or refused, the file's UTF-16 bytes, the commands that register and remove the task, and
// the argument that marks the task's copy of the agent.
#include "desktop/autostart_windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/service_start.h"
#include "support/expected_texts.h"

namespace kestrow::desktop {
namespace {

const std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1000";

TEST(WindowsTask, DefinitionStartsTheAgentAtLogOnAndAgainWhenItStops) {
  struct Case {
    std::string executable;
    std::optional<std::string> command;
  } cases[] = {
      {"C:\\Users\\ana\\qtb-kestrow-agent.exe", "C:\\Users\\ana\\qtb-kestrow-agent.exe"},
      {"C:\\Program Files\\R&D <new>\\100% $x.exe", "C:\\Program Files\\R&amp;D &lt;new&gt;\\100% $x.exe"},
      {"D:\\caf\xC3\xA9\\\xF0\x9F\x98\x80.exe", "D:\\caf\xC3\xA9\\\xF0\x9F\x98\x80.exe"},
      {"C:\\bell\x07.exe", std::nullopt},
      {"C:\\bad\xFF.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = taskscheduler::taskText(c.executable, sid);
    if (c.command) {
      ASSERT_TRUE(text) << c.executable;
      EXPECT_EQ(*text, testing::taskSchedulerTaskText(*c.command, sid));
    } else {
      ASSERT_FALSE(text) << c.executable;
      EXPECT_EQ(text.error().text(), "executable path cannot be written to the login item");
    }
  }
}

TEST(WindowsTask, FileIsLittleEndianUtf16AfterAByteOrderMark) {
  EXPECT_EQ(taskscheduler::taskFileBytes("<a>\xF0\x9F\x98\x80"),
            std::string("\xFF\xFE<\0a\0>\0\x3D\xD8\x00\xDE", 12));
  EXPECT_EQ(taskscheduler::taskFileBytes("\xC3"), std::nullopt);
  auto bytes = taskscheduler::taskFileBytes(*taskscheduler::taskText("C:\\a.exe", sid));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 6), std::string("\xFF\xFE<\0?\0", 6));
}

TEST(WindowsTask, CommandsRegisterAndRemoveTheTaskByName) {
  EXPECT_EQ(taskscheduler::registerCommand("C:\\Users\\ana\\AppData\\Roaming\\qtb-kestrow-agent\\task.xml"),
            (std::vector<std::string>{"schtasks", "/Create", "/TN", "com.dravemont.qtbkestrowagent", "/XML",
                                      "C:\\Users\\ana\\AppData\\Roaming\\qtb-kestrow-agent\\task.xml", "/F"}));
  EXPECT_EQ(taskscheduler::removeCommand(),
            (std::vector<std::string>{"schtasks", "/Delete", "/TN", "com.dravemont.qtbkestrowagent", "/F"}));
}

TEST(WindowsTask, OnlyTheTasksArgumentAloneMarksTheLoginItem) {
  struct Case {
    std::vector<const char*> arguments;
    bool loginItem;
  } cases[] = {
      {{"--login-item"}, true},
      {{}, false},
      {{"--login-item", "--login-item"}, false},
      {{"--login-item", "x"}, false},
      {{"--LOGIN-ITEM"}, false},
      {{"--login-item="}, false},
      {{"--help"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startedByLoginTask(std::span<const char* const>(c.arguments)), c.loginItem)
        << (c.arguments.empty() ? "(none)" : c.arguments.front());
  }
}

}  // namespace
}  // namespace kestrow::desktop
