// The agent's route table: every path it serves, each behind its gate.
#pragma once

#include <string>

#include "core/http/router.h"

namespace kestrow {

// The table whose gate admits `token`, the pairing token the service routes also report.
Router buildRouteTable(const std::string& token);

}  // namespace kestrow
