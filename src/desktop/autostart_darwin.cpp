#include "desktop/autostart_darwin.h"

#include "core/base/paths.h"
#include "desktop/login_item.h"
#include "desktop/xml_text.h"

namespace kestrow::desktop::launchd {

namespace {

std::string launchAgentsFolder(const std::string& home) {
  return paths::join(paths::join(home, "Library"), "LaunchAgents");
}

std::vector<std::string> launchctlLoad(const std::string& file) { return {"launchctl", "load", file}; }

}  // namespace

std::expected<std::string, Error> plistText(std::string_view executable) {
  auto path = xmlText(executable);
  if (!path) return path;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>" + std::string(loginItemLabel) + "</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>" + *path + "</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "\t<key>KeepAlive</key>\n"
         "\t<true/>\n"
         "</dict>\n"
         "</plist>\n";
}

std::optional<Error> EnsureAutostart() {
  static const std::string fileName = std::string(loginItemLabel) + ".plist";
  return installLoginItem({plistText, launchAgentsFolder, fileName, launchctlLoad});
}

}  // namespace kestrow::desktop::launchd
