#include "support/orphan_start.h"

namespace kestrow::testing {

// macOS has no PID namespaces: an orphan goes to launchd, which the test cannot stand in for.
bool canStartOrphans() { return false; }

pid_t startOrphanedLater(const std::function<void()>&, const std::string&) { return -1; }

}  // namespace kestrow::testing
