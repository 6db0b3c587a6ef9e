// Facts about the platform and the process the agent runs in: the user's folders, the temporary
// folder, the mounted volumes, the path the program was started by, the working directory at
// process start and the program that hands a URL to the browser. Each build compiles the facts of
// its own operating system (platform_linux.cpp, platform_darwin.cpp or platform_windows.cpp, with
// posix/platform.cpp beside the first two); all are safe to call from any thread. On Windows every
// path is in wire form ("C:/Users/ana").
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/os/error.h"

namespace kestrow::platform {

// The home folder from HOME; empty when unset.
std::string homeFolder();

// The system's folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string temporaryFolder();

// The label of the launchd job that started this process: launchd sets XPC_SERVICE_NAME to it
// (a program started from a terminal has another value there, or none); empty when unset.
std::string serviceJobLabel();

// The process id of this process's parent: 1 when the system's first process (launchd on macOS)
// started it, or took it over after its parent ended.
int parentProcessId();

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (on macOS $HOME/Library/Application Support); empty when neither can be named.
std::string userConfigFolder();
// The same folder for the home folder `home` in place of $HOME.
std::string userConfigFolder(const std::string& home);

// A location that /drives lists before the volumes: its name and its path in wire form.
struct Root {
  std::string name;
  std::string path;
};

// The roots of the file systems: "/" on the POSIX systems; on Windows one per ready logical drive,
// named "C:" with path "C:/", in letter order.
std::vector<Root> roots();

// The folders whose sub-folders are the mounted volumes, in the order they are listed:
// /media/USER, then /run/media/USER (USER from the password database, else $USER); on macOS
// /Volumes; none on Windows, whose volumes are drives (roots).
std::vector<std::string> volumeFolders();

// The path the system started this program's file by, as the system reports it: neither made
// absolute nor with links resolved; empty when the system does not say.
std::string startedProgramPath();

// The working directory as it was when the program was loaded, before anything could change it,
// or the failure of its lookup.
const std::expected<std::string, Error>& startDirectory();

// The program that opens a URL in the user's default browser: "xdg-open" on Linux, "open" on macOS;
// none (nullptr) on Windows, where the shell opens it itself (openWithShell).
const char* openerCommand();

// On Windows, hands `url` to the shell's "open" verb, which starts the default handler of its kind
// (for a file address of a web page, the default browser) and returns without waiting for it; false
// where that fails. Elsewhere false, nothing done: openerCommand is started instead.
bool openWithShell(const std::string& url);

// This process's account as the system's own definitions name it: on Windows the user SID in string
// form ("S-1-5-21-...-1001"), which the login task names; empty elsewhere.
std::string accountSid();

// Lets go of the console window that Windows opened for the login item's copy at log-on, which then
// closes: that copy prints nothing anyone reads. Nothing on the other systems, whose service
// managers open no window.
void leaveConsole();

}  // namespace kestrow::platform
