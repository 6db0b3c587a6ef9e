// The agent's route table: every path it serves, each behind its gate.
#pragma once

#include "core/router.h"

namespace kestrow {

Router buildRouteTable();

}  // namespace kestrow
