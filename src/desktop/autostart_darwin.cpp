#include "desktop/autostart_darwin.h"

#include "core/base/paths.h"
#include "core/base/unicode.h"
#include "desktop/login_item.h"

namespace kestrow::desktop::launchd {

namespace {

// XML 1.0 admits tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and beyond.
bool xmlCanCarry(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;
}

// `text` as XML character data, or unwritablePathError when a character cannot be written at all.
std::expected<std::string, Error> xmlText(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = unicode::sequenceLength(text, pos);
    std::size_t next = pos;
    if (length == 0 || !xmlCanCarry(unicode::decode(text, next))) return std::unexpected(unwritablePathError());
    switch (text[pos]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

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
