// Start-up: token, login item, routes, banner, serving, browser hand-off; then the main thread
// waits for ever while connection threads serve.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "app/routes.h"
#include "build_config.h"
#include "core/base/fence.h"
#include "core/http/http_server.h"
#include "core/http/listen_wait.h"
#include "core/os/platform.h"
#include "core/os/sys.h"
#include "core/agent/token_store.h"
#include "desktop/banner.h"
#include "desktop/pairing_page.h"
#include "desktop/login_item.h"
#include "desktop/system_autostart.h"

namespace {

void printFailure(const char* context, const std::string& text) {
  std::string line = std::string(context) + " " + text + "\n";
  (void)kestrow::sys::writeAll(STDERR_FILENO, line, "stderr");
}

}  // namespace

int main() {
  using namespace kestrow;
  // Writes to a closed connection or a closed standard output must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A login session's default is low (1024, or 256 under launchd), and every connection, walk and
  // tree removal holds descriptors of its own.
  sys::raiseOpenFileLimit();

  auto loaded = loadOrCreateToken();
  if (!loaded) {
    printFailure("cannot create pairing token:", loaded.error().text());
    return 1;
  }
  const std::string& token = loaded->token;

  auto autostartFailure = desktop::EnsureAutostart();
  if (autostartFailure) printFailure("autostart setup failed (non-fatal):", autostartFailure->text());

  Router router = buildRouteTable(token);

  desktop::banner(token, loaded->created);

  // The login item's copy, started by launchd as soon as this start loads the job, waits while
  // another copy of the agent holds the port instead of ending (and being started again by
  // launchd every few seconds); a copy started by hand fails as before.
  const bool startedAsLoginItem = platform::serviceJobLabel() == desktop::loginItemLabel;
  auto serveForEver = [router = std::move(router), startedAsLoginItem]() mutable {
    Error failure = plainError("serving stopped");
    fenced("server", [&] {
      auto listener = http::listenOrWaitForOwnCopy(config::listenAddress, config::listenPort, startedAsLoginItem);
      failure = listener ? http::serve(*listener, [router = std::move(router)](http::Request& request,
                                                                              http::Reply& reply) {
        router.route(request, reply);
      })
                         : listener.error();
    });
    printFailure("agent failed to start:", failure.text());
    std::fflush(stdout);
    ::_exit(1);
  };
  try {
    std::thread(std::move(serveForEver)).detach();
  } catch (const std::system_error& failure) {
    printFailure("agent failed to start:", failure.what());
    return 1;
  }

  if (loaded->created) {
    desktop::openPairingPage(token);
  } else {
    desktop::removePairingPage();
  }

  for (;;) ::pause();
}
