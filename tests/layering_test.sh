#!/usr/bin/env bash
# The layering check catches each kind of wrong include: it passes on the tree as it is, and fails,
# naming the rule, on a copy with one deliberate wrong include added at a time.
#   layering_test.sh SOURCE_ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() { "$root/scripts/check-layering" "$1"; }
if ! out=$(check "$root"); then
  echo "the tree itself fails the check:"; echo "$out"; exit 1
fi
status=0
# FILE LINE MESSAGE: adding LINE to FILE must fail the check with MESSAGE.
expect_caught() {
  rm -rf "$work/tree" && mkdir "$work/tree"
  cp -r "$root/src" "$root/tests" "$root/fuzz" "$work/tree/"
  printf '%s\n' "$2" >> "$work/tree/$1"
  if out=$(check "$work/tree"); then
    echo "not caught: $2 in $1"; status=1
  elif ! grep -qF "$3" <<<"$out"; then
    echo "caught with another message: $2 in $1:"; echo "$out"; status=1
  fi
}
expect_caught src/core/http/router.h '#include "core/json/json.h"' "the HTTP floor includes JSON or the agent's routes:"
expect_caught src/core/http/reply_stream.cpp '#include "core/agent/gate.h"' "the HTTP floor includes JSON or the agent's routes:"
expect_caught src/core/http/router.cpp '#include "core/serving/json_reply.h"' "the HTTP floor includes the serving floor above it:"
expect_caught src/core/serving/json_reply.cpp '#include "core/agent/token_store.h"' "the serving floor includes the agent's own parts:"
expect_caught src/walks/scan.cpp '#include "core/agent/gate.h"' "a route floor includes the agent's own parts:"
expect_caught src/files/listing.cpp '#include "core/agent/token_store.h"' "a route floor includes the agent's own parts:"
expect_caught src/core/base/paths.cpp '#include "core/os/sys.h"' "the core's base includes another part of the core:"
expect_caught src/core/json/json.cpp '#include "core/http/http_message.h"' "the JSON floor includes more than the base:"
expect_caught src/core/os/posix/sys.cpp '#include "core/http/http_message.h"' "the platform layer includes something above it:"
expect_caught src/core/agent/gate.h '#include "core/os/sys.h"' "a core header includes core/os/sys.h without using it:"
expect_caught src/core/agent/quit.cpp '#include "files/write.h"' "the core includes a floor above it:"
expect_caught src/files/write.cpp '#include "walks/scan.h"' "the files floor includes another floor:"
expect_caught src/walks/scan.cpp '#if defined(__li''nux__)' "a platform macro outside the platform layer:"
expect_caught src/files/move.cpp '#include <sys/stat.h>' "a system header for files, processes or sockets above the platform layer:"
expect_caught src/core/http/http_server.cpp '#include <netinet/in.h>' "a system header for files, processes or sockets above the platform layer:"
expect_caught src/core/agent/quit.cpp '#include <unistd.h>' "a system header for files, processes or sockets above the platform layer:"
expect_caught src/core/os/posix/sys.cpp '#include "core/os/memory/memory_files.h"' "the agent's sources include the tests' file system in memory:"
[ $status -eq 0 ] && echo "every wrong include was caught"
exit $status
