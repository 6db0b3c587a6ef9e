#!/usr/bin/env bash
# What Wine adds: /list of a folder of 10,000 entries, /scan of a tree of about 20,000 files and
# /hash of a 256 MiB file, asked of the native Linux agent and then of the Windows agent under Wine
# (the test build, since the shipped one serves nobody under Wine), on the same data, in one run.
# Each figure is the median over the rounds of the request alone, sent on a connection already
# open (the second of two requests on one curl); the ratio is Wine's over the native agent's. This
# measures Wine's overhead on this machine, not the speed of the agent on Windows.
# Run from the repository root, inside a private loopback:
#   scripts/isolated bench/windows/wine_overhead.sh
# Needs: curl, bc, python3, Wine, a release build in build/ and a Windows test build in
# build-windows (scripts/test-windows makes both). LINUX_AGENT, WINDOWS_AGENT and ROUNDS override.
set -euo pipefail
ROUNDS=${ROUNDS:-5}
LINUX_AGENT=${LINUX_AGENT:-build/qtb-kestrow-agent}
WINDOWS_AGENT=${WINDOWS_AGENT:-build-windows/qtb-kestrow-agent.exe}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d /tmp/kestrow-wine-bench-XXXXXX)
# The prefix is made inside this run, so that its server (which holds the agent's sockets) lives
# in this run's network namespace.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
agent=
stop_agent() {
  if [ -n "$agent" ]; then { kill -9 "$agent"; wait "$agent"; } 2>/dev/null || true; fi
  agent=
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
}
trap 'stop_agent; rm -rf "$work"' EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

python3 - "$work/data" <<'PY'
import os, sys
root = sys.argv[1]
flat = os.path.join(root, "flat")
os.makedirs(flat)
for i in range(10000):
    name = os.path.join(flat, ("Item" if i % 3 == 0 else "item") + "-%05d" % i)
    if i % 100 == 0:
        os.mkdir(name)
    else:
        with open(name, "wb") as f:
            f.write(b"x" * (i % 50))
tree = os.path.join(root, "tree")
for a in range(20):
    for b in range(20):
        folder = os.path.join(tree, "a%02d" % a, "b%02d" % b)
        os.makedirs(folder)
        for c in range(50):
            with open(os.path.join(folder, "file-%02d.txt" % c), "wb") as f:
                f.write(b"y" * c)
with open(os.path.join(root, "big.bin"), "wb") as f:
    block = bytes(range(256)) * 4096
    for _ in range(256):
        f.write(block)
PY
find "$work/data" -printf '%s\n' >/dev/null
cat "$work/data/big.bin" >/dev/null  # both agents read the data from the page cache

# start AGENT_COMMAND...: starts it with a home of its own; sets $agent and $token, waits for /ping.
start() {
  mkdir -p "$work/home" "$work/bin"
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
  chmod 755 "$work/bin/xdg-open"
  HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" "$@" >"$work/agent.out" 2>&1 &
  agent=$!
  for _ in $(seq 600); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.1; done
  curl -s -o /dev/null http://127.0.0.1:47600/ping || { cat "$work/agent.out" >&2; echo "the agent did not start" >&2; exit 1; }
}

# Seconds of the request alone: the second of two on one connection.
request_seconds() {
  curl -sf -H "Authorization: Bearer $token" -o /dev/null -o /dev/null -w '%{time_total}\n' \
       "http://127.0.0.1:47600$1" "http://127.0.0.1:47600$1" | tail -1
}

# answers PREFIX_OF_PATHS: what the three requests found (entries listed, files scanned, digest), so
# that both agents are seen to do the same work.
answers() {
  local base=$1 get=(curl -sf -H "Authorization: Bearer $token")
  echo "$("${get[@]}" "http://127.0.0.1:47600/list?path=$base/flat" | grep -o '"name"' | wc -l)" \
       "$("${get[@]}" "http://127.0.0.1:47600/scan?limit=100000&path=$base/tree" | grep -o '"count":[0-9]*')" \
       "$("${get[@]}" "http://127.0.0.1:47600/hash?path=$base/big.bin" | grep -o '"sha256":"[0-9a-f]*"')"
}

# measure PREFIX_OF_PATHS: prints "list scan hash" medians.
measure() {
  local base=$1 l=() s=() h=()
  for _ in $(seq "$ROUNDS"); do
    l+=("$(request_seconds "/list?path=$base/flat")")
    s+=("$(request_seconds "/scan?limit=100000&path=$base/tree")")
    h+=("$(request_seconds "/hash?path=$base/big.bin")")
  done
  echo "$(median "${l[@]}") $(median "${s[@]}") $(median "${h[@]}")"
}

echo "load before: $(uptime)"
start "$LINUX_AGENT"
token=$(cat "$work/home/.config/qtb-kestrow-agent/token")
native_answers=$(answers "$work/data")
read -r native_list native_scan native_hash < <(measure "$work/data")
stop_agent

timeout 300 "$wine" wineboot --init >/dev/null 2>&1
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)
start timeout 3600 "$wine" "$WINDOWS_AGENT"
token=$(cat "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/qtb-kestrow-agent/token")
# Under Wine the same files, on drive Z:.
wine_answers=$(answers "Z:$work/data")
read -r wine_list wine_scan wine_hash < <(measure "Z:$work/data")
stop_agent
[ "$native_answers" = "$wine_answers" ] ||
  { echo "the agents did different work: native \"$native_answers\", under Wine \"$wine_answers\"" >&2; exit 1; }
echo "both agents: $native_answers (entries listed, files scanned, digest)"
echo "load after: $(uptime)"

echo "medians of $ROUNDS rounds, request alone (native Linux agent | Windows agent under Wine | ratio):"
echo "  /list of 10,000 entries:        ${native_list}s | ${wine_list}s | $(ratio "$wine_list" "$native_list")"
echo "  /scan of 20,000 files:          ${native_scan}s | ${wine_scan}s | $(ratio "$wine_scan" "$native_scan")"
echo "  /hash of 256 MiB:               ${native_hash}s | ${wine_hash}s | $(ratio "$wine_hash" "$native_hash")"
