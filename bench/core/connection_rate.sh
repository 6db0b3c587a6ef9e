#!/usr/bin/env bash
# New connections a second, each looked up in the kernel's socket table before it is served: with
# the socket-diagnostics interface, and with the text tables it falls back to (netlink sockets made
# to fail by a preloaded library), each with few and with 1,000 idle connections held; the agent's
# processor time for the whole run beside each.
# Run from the repository root, inside a private loopback:  scripts/isolated bench/core/connection_rate.sh
# Needs: a C compiler, python3, a release build in build/ (or AGENT=path).
set -euo pipefail
AGENT=${AGENT:-build/qtb-kestrow-agent}
COUNT=${COUNT:-2000}
work=$(mktemp -d /tmp/kestrow-rate-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/no_netlink.so" bench/core/no_netlink.c -ldl
here=$(dirname "$0")
for lookup in diagnostics text-tables; do
  for idle in 0 1000; do
    mkdir -p "$work/home"
    preload=
    [ "$lookup" = text-tables ] && preload=$work/no_netlink.so
    env -i HOME="$work/home" PATH=/usr/bin:/bin LD_PRELOAD="$preload" "$AGENT" >/dev/null 2>&1 &
    agent=$!
    for _ in $(seq 200); do python3 -c 'import socket; socket.create_connection(("127.0.0.1", 47600)).close()' 2>/dev/null && break; sleep 0.05; done
    before=$(awk '{print $14 + $15}' /proc/$agent/stat)
    result=$(python3 "$here/connection_rate.py" "$COUNT" "$idle")
    after=$(awk '{print $14 + $15}' /proc/$agent/stat)
    ticks=$(getconf CLK_TCK)
    echo "$lookup, $result, agent cpu $(( (after - before) * 1000 / ticks )) ms"
    kill $agent; wait $agent 2>/dev/null || true
    rm -rf "$work/home"
  done
done
