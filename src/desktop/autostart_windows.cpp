#include "desktop/autostart_windows.h"

#include "core/os/windows_text.h"
#include "desktop/login_item.h"
#include "desktop/service_start.h"
#include "desktop/xml_text.h"

namespace kestrow::desktop::taskscheduler {

std::expected<std::string, Error> taskText(std::string_view executable, std::string_view userSid) {
  auto command = xmlText(executable);
  if (!command) return command;
  auto user = xmlText(userSid);
  if (!user) return user;
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         "  <RegistrationInfo>\r\n"
         "    <Description>QTB Kestrow Local Agent</Description>\r\n"
         "  </RegistrationInfo>\r\n"
         "  <Triggers>\r\n"
         "    <LogonTrigger>\r\n"
         "      <Repetition>\r\n"
         "        <Interval>PT1M</Interval>\r\n"
         "        <StopAtDurationEnd>false</StopAtDurationEnd>\r\n"
         "      </Repetition>\r\n"
         "      <UserId>" + *user + "</UserId>\r\n"
         "    </LogonTrigger>\r\n"
         "  </Triggers>\r\n"
         "  <Principals>\r\n"
         "    <Principal id=\"Author\">\r\n"
         "      <UserId>" + *user + "</UserId>\r\n"
         "      <LogonType>InteractiveToken</LogonType>\r\n"
         "      <RunLevel>LeastPrivilege</RunLevel>\r\n"
         "    </Principal>\r\n"
         "  </Principals>\r\n"
         "  <Settings>\r\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
         "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
         "    <RestartOnFailure>\r\n"
         "      <Interval>PT1M</Interval>\r\n"
         "      <Count>3</Count>\r\n"
         "    </RestartOnFailure>\r\n"
         "    <Priority>5</Priority>\r\n"
         "  </Settings>\r\n"
         "  <Actions Context=\"Author\">\r\n"
         "    <Exec>\r\n"
         "      <Command>" + *command + "</Command>\r\n"
         "      <Arguments>" + std::string(loginItemArgument) + "</Arguments>\r\n"
         "    </Exec>\r\n"
         "  </Actions>\r\n"
         "</Task>\r\n";
}

std::optional<std::string> taskFileBytes(std::string_view text) {
  auto wide = sys::rules::utf16FromUtf8(text);
  if (!wide) return std::nullopt;
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : *wide) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string taskName() { return std::string(loginItemLabel); }

std::vector<std::string> registerCommand(const std::string& file) {
  return {"schtasks", "/Create", "/TN", taskName(), "/XML", file, "/F"};
}

std::vector<std::string> removeCommand() { return {"schtasks", "/Delete", "/TN", taskName(), "/F"}; }

}  // namespace kestrow::desktop::taskscheduler
