// The texts the agent must produce, written out here by hand rather than by the agent's own code, so
// that unit and end-to-end tests compare against one copy: the banner, the two login-item
// definitions, and the system names the agent reports.
#pragma once

#include <string>

namespace kestrow::testing {

// "os/arch" as the agent must name the system the tests run on, read from the system's own report
// (uname, or on Windows the native processor's architecture) through a fixed table; empty parts when
// the system is none the agent is built for. One file per kind of system: running_platform_*.cpp.
std::string runningPlatform();

// The /ping reply's body for the platform named as runningPlatform names it.
std::string pingBodyText(const std::string& platform, bool paired);

// The whole banner for `token` on a first run (with the pairing address) or a later one.
std::string bannerText(const std::string& platform, const std::string& token, bool firstRun);

// The launchd job for an executable path already written as XML text.
std::string launchdJobText(const std::string& xmlPath);

// The systemd user unit for an executable path already escaped for ExecStart's quotes.
std::string systemdUnitText(const std::string& quotedPath);

// The Task Scheduler task for an executable path already written as XML text and a user SID.
std::string taskSchedulerTaskText(const std::string& command, const std::string& userSid);

}  // namespace kestrow::testing
