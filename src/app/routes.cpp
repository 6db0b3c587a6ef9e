#include "app/routes.h"

#include "core/agent/gate.h"
#include "core/agent/quit.h"
#include "core/agent/service_routes.h"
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

Router buildRouteTable(const std::string& token) {
  Router router;
  router.add("/ping", pingRoute(!token.empty()));
  router.add("/pair", pairRoute(token));
  router.add("/drives", guard(files::handleDrives, token));
  router.add("/list", guard(files::handleList, token));
  router.add("/scan", guard(walks::handleScan, token));
  router.add("/dirsize", guard(walks::handleDirsize, token));
  router.add("/search", guard(walks::handleSearch, token));
  router.add("/hash", guard(files::handleHash, token));
  router.add("/read", guard(files::handleRead, token));
  router.add("/delete", guard(files::handleDelete, token));
  router.add("/move", guard(files::handleMove, token));
  router.add("/mkdir", guard(files::handleMkdir, token));
  router.add("/rmdir", guard(files::handleRmdir, token));
  router.add("/write", guard(files::handleWrite, token));
  router.add("/quit", guard(handleQuit, token));
  return router;
}

}  // namespace kestrow
