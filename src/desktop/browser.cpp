#include "desktop/browser.h"

#include "core/os/platform.h"
#include "desktop/run_command.h"

namespace kestrow::desktop {

void openBrowser(const std::string& url) {
  if (const char* opener = platform::openerCommand()) {
    (void)runDetached({opener, url});
  } else {
    (void)platform::openWithShell(url);
  }
}

}  // namespace kestrow::desktop
