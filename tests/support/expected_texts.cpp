#include "support/expected_texts.h"

#include <string_view>
#include <utility>

namespace kestrow::testing {

std::string pingBodyText(const std::string& platform, bool paired) {
  const std::size_t slash = platform.find('/');
  return "{\"app\":\"qtb-kestrow-agent\",\"arch\":\"" + platform.substr(slash + 1) + "\",\"os\":\"" +
         platform.substr(0, slash) + "\",\"paired\":" + (paired ? "true" : "false") + ",\"version\":\"1.0.2\"}\n";
}

std::string bannerText(const std::string& platform, const std::string& token, bool firstRun) {
  const std::string rule(56, '=');
  std::string runLines =
      firstRun ? "  First run \xE2\x80\x94 opening your kestrow in the browser to pair\n"
                 "  automatically. If it doesn't open, go to:\n"
                 "    https://kestrow.example/app/kestrow#qtb-agent=" + token + "\n"
               : "  Already paired on this computer \xE2\x80\x94 just open your kestrow.\n";
  return rule + "\n"
         "  QTB Kestrow Local Agent  v1.0.2  (" + platform + ")\n" + rule + "\n"
         "  This lets your Quintabel Secure Kestrow browse this\n"
         "  computer's drives in the browser. Keep this window open\n"
         "  while you're using it.\n"
         "\n" + runLines + "\n"
         "  Manual pairing code (only if asked):\n"
         "        " + token + "\n"
         "\n"
         "  Listening on http://127.0.0.1:47600 (this computer only).\n" + rule + "\n";
}

std::string launchdJobText(const std::string& xmlPath) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>com.dravemont.qtbkestrowagent</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>" + xmlPath + "</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "\t<key>KeepAlive</key>\n"
         "\t<true/>\n"
         "</dict>\n"
         "</plist>\n";
}

std::string systemdUnitText(const std::string& quotedPath) {
  return "[Unit]\nDescription=QTB Kestrow Local Agent\n\n[Service]\nExecStart=\"" + quotedPath +
         "\"\nRestart=always\nRestartSec=5\nStandardOutput=null\n\n[Install]\nWantedBy=default.target\n";
}

std::string taskSchedulerTaskText(const std::string& command, const std::string& userSid) {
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
         "      <UserId>" + userSid + "</UserId>\r\n"
         "    </LogonTrigger>\r\n"
         "  </Triggers>\r\n"
         "  <Principals>\r\n"
         "    <Principal id=\"Author\">\r\n"
         "      <UserId>" + userSid + "</UserId>\r\n"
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
         "      <Command>" + command + "</Command>\r\n"
         "      <Arguments>--login-item</Arguments>\r\n"
         "    </Exec>\r\n"
         "  </Actions>\r\n"
         "</Task>\r\n";
}

}  // namespace kestrow::testing
