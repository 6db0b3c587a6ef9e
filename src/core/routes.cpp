#include "core/routes.h"

#include "core/gate.h"
#include "core/quit.h"
#include "core/service_routes.h"
#include "files/content.h"
#include "files/delete.h"
#include "files/listing.h"
#include "files/locations.h"
#include "files/mkdir.h"
#include "files/move.h"
#include "files/write.h"
#include "walks/dirsize.h"
#include "walks/scan.h"
#include "walks/search.h"

namespace kestrow {

Router buildRouteTable() {
  Router router;
  router.add("/ping", handlePing);
  router.add("/pair", handlePair);
  router.add("/drives", guard(handleDrives));
  router.add("/list", guard(handleList));
  router.add("/scan", guard(walks::handleScan));
  router.add("/dirsize", guard(walks::handleDirsize));
  router.add("/search", guard(walks::handleSearch));
  router.add("/hash", guard(handleHash));
  router.add("/read", guard(handleRead));
  router.add("/delete", guard(handleDelete));
  router.add("/move", guard(handleMove));
  router.add("/mkdir", guard(handleMkdir));
  router.add("/rmdir", guard(handleRmdir));
  router.add("/write", guard(handleWrite));
  router.add("/quit", guard(handleQuit));
  return router;
}

}  // namespace kestrow
