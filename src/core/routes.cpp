#include "core/routes.h"

#include "core/gate.h"
#include "core/quit.h"
#include "core/service_routes.h"
#include "files/listing.h"
#include "files/locations.h"

namespace kestrow {

Router buildRouteTable() {
  Router router;
  router.add("/ping", handlePing);
  router.add("/pair", handlePair);
  router.add("/drives", guard(handleDrives));
  router.add("/list", guard(handleList));
  router.add("/quit", guard(handleQuit));
  return router;
}

}  // namespace kestrow
