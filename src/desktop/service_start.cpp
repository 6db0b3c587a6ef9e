#include "desktop/service_start.h"

#include "desktop/login_item.h"

namespace kestrow::desktop {

bool startedAsLoginItem(std::string_view jobLabel, int parentProcessId) {
  return jobLabel == loginItemLabel || parentProcessId == 1;
}

bool startedByLoginTask(std::span<const char* const> arguments) {
  return arguments.size() == 1 && arguments.front() == loginItemArgument;
}

}  // namespace kestrow::desktop
