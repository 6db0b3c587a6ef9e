#include "desktop/browser.h"

#include "core/os/platform.h"
#include "desktop/run_command.h"

namespace kestrow::desktop {

void openBrowser(const std::string& url) { (void)runDetached({platform::openerCommand(), url}); }

}  // namespace kestrow::desktop
