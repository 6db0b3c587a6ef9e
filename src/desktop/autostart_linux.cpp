#include "desktop/autostart_linux.h"

#include "core/base/ascii.h"
#include "core/base/paths.h"
#include "desktop/login_item.h"
#include "core/os/platform.h"

namespace kestrow::desktop::systemd {

namespace {

// The path inside the double quotes of ExecStart. systemd expands "%" specifiers there but not "$"
// variables, which it expands only in arguments. It refuses an executable path holding a backslash,
// a double or a single quote however they are escaped, and a control character has no way through
// the unit file: such a path fails with unwritablePathError.
std::expected<std::string, Error> quotedText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (ascii::isControl(c) || c == '\\' || c == '"' || c == '\'') {
      return std::unexpected(unwritablePathError());
    }
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

// systemd/user in the user configuration folder, where systemd looks for user units: under
// $XDG_CONFIG_HOME when that is absolute, else under the home folder's .config.
std::string unitFolder(const std::string& home) {
  return paths::join(paths::join(platform::userConfigFolder(home), "systemd"), "user");
}

// systemctl takes the unit by its name, which is the name of the file written.
std::vector<std::string> systemctlEnable(const std::string& unitFile) {
  std::string_view name = unitFile;
  name.remove_prefix(name.rfind('/') + 1);
  return {"systemctl", "--user", "enable", std::string(name)};
}

}  // namespace

std::string unitName() { return std::string(loginItemLabel) + ".service"; }

std::expected<std::string, Error> unitText(std::string_view executable) {
  auto path = quotedText(executable);
  if (!path) return path;
  return "[Unit]\n"
         "Description=QTB Kestrow Local Agent\n"
         "\n"
         "[Service]\n"
         "ExecStart=\"" + *path + "\"\n"
         "Restart=always\n"
         "RestartSec=5\n"
         // The banner holds the token, and a user unit's output would go to the journal.
         "StandardOutput=null\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::optional<Error> EnsureAutostart() {
  static const std::string fileName = unitName();
  return installLoginItem({unitText, unitFolder, fileName, systemctlEnable});
}

}  // namespace kestrow::desktop::systemd
