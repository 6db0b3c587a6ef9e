// Start-up: command line, token, port, login item, routes, banner, serving, browser hand-off; then
// the main thread waits for ever while connection threads serve.
#include <cstdio>
#include <span>
#include <string>

#include "app/command_line.h"
#include "app/routes.h"
#include "build_config.h"
#include "core/base/fence.h"
#include "core/base/thread_start.h"
#include "core/http/http_server.h"
#include "core/http/listen_wait.h"
#include "core/os/platform.h"
#include "core/os/process.h"
#include "core/os/socket.h"
#include "core/os/sys.h"
#include "core/agent/token_store.h"
#include "desktop/banner.h"
#include "desktop/pairing_page.h"
#include "desktop/service_start.h"
#include "desktop/system_autostart.h"

namespace {

void printFailure(const char* context, const std::string& text) {
  std::string line = std::string(context) + " " + text + "\n";
  (void)kestrow::sys::writeAll(kestrow::sys::standardError, line, "stderr");
}

// Answers --help, --version or a wrong command line; nothing else happens in those cases.
int answerCommandLine(kestrow::Invocation invocation) {
  using namespace kestrow;
  if (invocation == Invocation::wrong) {
    (void)sys::writeAll(sys::standardError, usageLine(), "stderr");
    return 2;
  }
  auto written = sys::writeAll(sys::standardOutput, invocation == Invocation::help ? helpText() : versionLine(), "stdout");
  return written ? 0 : 1;
}

// Says why the port is held when another account's program holds it: the web application cannot
// tell that program from the agent and sends it its requests, the token included.
void warnOfOtherAccountOnPort() {
  using namespace kestrow;
  auto holder = sys::otherAccountListeningOn(config::listenAddress, config::listenPort);
  if (!holder) return;
  std::string line = "warning: " + std::string(config::listenAddress) + ":" + std::string(config::listenPortText) +
                     " is held by a program of another account (uid " + std::to_string(*holder) +
                     "); the web application's requests, its token included, would go to that program\n";
  (void)sys::writeAll(sys::standardError, line, "stderr");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrow;
  // Writes to a closed connection or a closed standard output must fail, not end the process.
  sys::ignoreBrokenPipes();
  const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto invocation = readCommandLine(arguments);
  if (invocation != Invocation::serve) return answerCommandLine(invocation);
  if (std::string_view warning = sys::peerCheckWarning(); !warning.empty()) {
    (void)sys::writeAll(sys::standardError, warning, "stderr");
  }
  // Read before anything waits (registering the login item waits for the service manager): a copy
  // started by hand whose parent ends meanwhile is taken over by process 1, and would read as the
  // login item's copy, waiting quietly for a held port instead of failing.
  const bool loginItem = desktop::startedAsLoginItem(platform::serviceJobLabel(), platform::parentProcessId()) ||
                         desktop::startedByLoginTask(arguments);
  // On Windows the login task's copy closes the console window that log-on opened for it.
  if (loginItem) platform::leaveConsole();
  // A login session's default is low (1024, or 256 under launchd), and every connection, walk and
  // tree removal holds descriptors of its own.
  sys::raiseOpenFileLimit();
  sys::giveFreedMemoryBack();

  auto loaded = loadOrCreateToken();
  if (!loaded) {
    printFailure("cannot create pairing token:", loaded.error().text());
    return 1;
  }
  const std::string& token = loaded->token;

  // The port is taken before the login item is registered: loading the launchd job starts the
  // login item's copy at once, and this copy, started by hand, must be the one that serves and
  // opens the browser.
  auto listener = http::listenOn(config::listenAddress, config::listenPort);

  auto autostartFailure = desktop::EnsureAutostart();
  if (autostartFailure) printFailure("autostart setup failed (non-fatal):", autostartFailure->text());

  Router router = buildRouteTable(token);

  desktop::banner(token, loaded->created);

  // The login item's copy waits quietly while the port is held, whoever holds it, instead of ending
  // (and being started again by launchd every few seconds); a copy started by hand ends.
  if (!listener && !(loginItem && http::portHeld(listener.error()))) {
    if (http::portHeld(listener.error())) warnOfOtherAccountOnPort();
    printFailure("agent failed to start:", listener.error().text());
    return 1;
  }
  auto serveForEver = [router = std::move(router), listener = std::move(listener)]() mutable {
    Error failure = plainError("serving stopped");
    fenced("server", [&] {
      if (!listener) listener = http::listenWhenFree(config::listenAddress, config::listenPort);
      failure = listener ? http::serve(*listener, [router = std::move(router)](http::Request& request,
                                                                              http::Reply& reply) {
        router.route(request, reply);
      })
                         : listener.error();
    });
    printFailure("agent failed to start:", failure.text());
    std::fflush(stdout);
    sys::exitNow(1);
  };
  if (auto failure = startDetached("server", std::move(serveForEver))) {
    printFailure("agent failed to start:", failure.message());
    return 1;
  }

  if (loaded->created) {
    desktop::openPairingPage(token);
  } else {
    desktop::removePairingPage();
  }

  sys::waitForever();
}
