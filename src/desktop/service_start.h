// Telling the copy of the agent that the service manager started as the login item from a copy
// started by hand: the first waits for a held port instead of ending, which the service manager
// would answer by starting it again every few seconds.
#pragma once

#include <string_view>

namespace kestrow::desktop {

// True when the copy was started as the login item: the job label the service manager left in the
// environment (`jobLabel`, XPC_SERVICE_NAME under launchd) is the login item's, or the parent is
// process 1, as for every job launchd starts, in case a launchd stops setting that variable.
bool startedAsLoginItem(std::string_view jobLabel, int parentProcessId);

}  // namespace kestrow::desktop
