#include "desktop/service_start.h"

#include "desktop/login_item.h"

namespace kestrow::desktop {

bool startedAsLoginItem(std::string_view jobLabel, int parentProcessId) {
  return jobLabel == loginItemLabel || parentProcessId == 1;
}

}  // namespace kestrow::desktop
