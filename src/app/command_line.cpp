#include "app/command_line.h"

#include <string_view>

#include "build_config.h"
#include "desktop/service_start.h"

namespace kestrow {

Invocation readCommandLine(std::span<const char* const> arguments) {
  if (arguments.empty()) return Invocation::serve;
  // Windows' login item starts the agent with the sign that tells its copy apart (a Task Scheduler
  // task leaves no other); elsewhere the argument is as wrong as any other.
  if (config::osName == "windows" && desktop::startedByLoginTask(arguments)) return Invocation::serve;
  if (arguments.size() > 1) return Invocation::wrong;
  std::string_view argument = arguments.front();
  if (argument == "--help") return Invocation::help;
  if (argument == "--version") return Invocation::version;
  return Invocation::wrong;
}

std::string usageLine() { return "usage: " + std::string(config::programId) + " [--help | --version]\n"; }

std::string helpText() {
  const std::string program(config::programId);
  const std::string address = std::string(config::listenAddress) + ":" + std::string(config::listenPortText);
  return usageLine() + "\n" +
         "Serves the files of this computer to the web application at " + std::string(config::appOrigin) +
         "\nover HTTP on " + address + ", paired by a token. Without an argument it loads or creates its\n"
         "pairing token, registers itself as a login item, prints its banner and serves until stopped.\n"
         "\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and exit\n"
         "\n"
         "See " + program + "(1).\n";
}

std::string versionLine() { return std::string(config::programId) + " " + std::string(config::version) + "\n"; }

}  // namespace kestrow
