#include "desktop/browser.h"

#include "desktop/run_command.h"

namespace kestrow {

namespace {

#ifdef __APPLE__
constexpr const char* opener = "open";
#else
constexpr const char* opener = "xdg-open";
#endif

}  // namespace

void openBrowser(const std::string& url) { (void)runDetached({opener, url}); }

}  // namespace kestrow
