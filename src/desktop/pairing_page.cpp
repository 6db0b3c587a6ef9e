#include "desktop/pairing_page.h"

#include <thread>

#include "build_config.h"
#include "core/base/ascii.h"
#include "core/base/thread_start.h"
#include "core/json/json.h"
#include "core/os/platform.h"
#include "core/os/private_items.h"
#include "core/os/sys.h"
#include "core/os/wire_paths.h"
#include "core/base/paths.h"
#include "core/agent/token_store.h"
#include "desktop/banner.h"
#include "desktop/browser.h"

namespace kestrow::desktop {

namespace {

std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool unreservedInPath(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string pairingPageText(const std::string& url) {
  std::string script;
  json::appendString(script, url);  // a quoted string in which "<", ">" and "&" are escaped
  const std::string attribute = htmlEscaped(url);
  return "<!DOCTYPE html>\n"
         "<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + attribute + "\">\n"
         "<title>QTB Kestrow Local Agent</title></head>\n"
         "<body><script>location.replace(" + script + ");</script>\n"
         "<p><a href=\"" + attribute + "\">Continue to pairing</a></p></body></html>\n";
}

std::string fileUrl(const std::string& path) {
  std::string out = "file://";
  std::string_view rest = path;
  // A Windows path's drive ("C:/x") is the address's first element, its colon as it stands.
  if (rest.size() >= 2 && ascii::isLetter(rest[0]) && rest[1] == ':') {
    out.push_back('/');
    out.append(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  for (char c : rest) {
    auto byte = static_cast<unsigned char>(c);
    if (unreservedInPath(byte)) {
      out.push_back(c);
    } else {
      ascii::appendPercentEncoded(out, byte);
    }
  }
  return out;
}

std::string pairingPagePath() {
  std::string page = paths::join(paths::parent(tokenPath()), "pair.html");
  if (wire::isAbsolute(page)) return page;
  const auto& start = platform::startDirectory();
  return start ? paths::join(*start, page) : page;
}

void openPairingPage(const std::string& token, std::chrono::milliseconds keep) {
  const std::string page = pairingPagePath();
  if (!wire::isAbsolute(page) || !sys::replacePrivateFile(page, pairingPageText(pairingUrl(token)))) {
    openBrowser(std::string(config::appOrigin) + "/app/kestrow");
    return;
  }
  openBrowser(fileUrl(page));
  // The browser reads the page within moments; a minute leaves room for a slow first start.
  // Without a thread for the removal the page stays, private, until the next start removes it.
  (void)startDetached("pairing page", [page, keep] {
    std::this_thread::sleep_for(keep);
    (void)sys::unlink(page);
  });
}

void removePairingPage() { (void)sys::unlink(pairingPagePath()); }

}  // namespace kestrow::desktop
