#!/usr/bin/env bash
# The three walks against the standard tools on one tree, page cache warm, in one run: /dirsize
# against du, /scan against find -printf, /search against find -iname; each pair alternated ROUNDS
# times and the medians compared. Then the agent's peak resident memory during one /scan of the
# whole tree, against the size of its reply. The walks run with skipsys=0, so both sides do the
# same work. /search examines at most 400000 files, so it runs on SEARCH_ROOT (default: the largest
# top folder below that count) where both sides see the whole subtree.
# Run from the repository root, inside a private loopback:
#   scripts/isolated bench/walks/walk_bench.sh /work/bench-data/tree-1m
# Make the trees with bench/walks/make_tree.py. Needs curl, du, find and a release build in build/.
set -euo pipefail
ROOT=${1:?tree root}
AGENT=${AGENT:-build/qtb-kestrow-agent}
ROUNDS=${ROUNDS:-5}
QUERY=${QUERY:-data}
work=$(mktemp -d /tmp/kestrow-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home"

start_agent() {
  HOME="$work/home" "$AGENT" > "$work/agent.out" 2>&1 &
  agent=$!
  for _ in $(seq 200); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.01; done
  token=$(cat "$work/home/.config/qtb-kestrow-agent/token")
}
stop_agent() { kill "$agent"; wait "$agent" 2>/dev/null || true; }
get() { curl -s -H "Authorization: Bearer $token" -o "${2:-/dev/null}" -w '%{size_download}' "http://127.0.0.1:47600/$1"; }
now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }

# Times `agent_call` and `tool_call` alternately; prints both medians in ms and their ratio.
compare() {
  local label=$1 agent_call=$2 tool_call=$3 a=() t=() t0 i
  for i in $(seq "$ROUNDS"); do
    t0=$(now); eval "$agent_call" > /dev/null; a+=($(( ($(now) - t0) / 1000000 )))
    t0=$(now); eval "$tool_call" > /dev/null; t+=($(( ($(now) - t0) / 1000000 )))
  done
  local ma mt
  ma=$(median "${a[@]}"); mt=$(median "${t[@]}")
  printf '%-8s agent %6s ms  tool %6s ms  ratio %s   (agent runs: %s; tool runs: %s)\n' "$label" "$ma" "$mt" \
    "$(echo "scale=3; $ma / $mt" | bc)" "${a[*]}" "${t[*]}"
}

if [ -z "${SEARCH_ROOT:-}" ]; then
  SEARCH_ROOT=$ROOT
  best=0
  for sub in "$ROOT"/*/; do
    n=$(find "$sub" -type f -o -type l | wc -l)
    if [ "$n" -le 400000 ] && [ "$n" -gt "$best" ]; then best=$n; SEARCH_ROOT=${sub%/}; fi
  done
fi
files=$(find "$ROOT" ! -type d | wc -l)
echo "tree $ROOT: $files files, $(find "$ROOT" -type d | wc -l) folders; search root $SEARCH_ROOT"
du -s -B1 --apparent-size "$ROOT" > /dev/null  # warm the cache

start_agent
r=$(enc "$ROOT"); s=$(enc "$SEARCH_ROOT")
compare dirsize "get 'dirsize?skipsys=0&path=$r'" "du -s -B1 --apparent-size '$ROOT'"
compare scan "get 'scan?skipsys=0&limit=2000000&path=$r'" "find '$ROOT' -printf '%p\t%s\t%T@\n'"
compare search "get 'search?skipsys=0&limit=2000000&q=$QUERY&path=$s'" "find '$SEARCH_ROOT' -iname '*$QUERY*'"
get "dirsize?skipsys=0&path=$r" "$work/dirsize.json" > /dev/null
echo "dirsize reply: $(cat "$work/dirsize.json")"
echo "du:            $(du -s -B1 --apparent-size "$ROOT" | cut -f1) bytes"
stop_agent

# Peak memory: a fresh agent, one whole-tree scan.
start_agent
base=$(awk '/VmHWM/ {print $2}' "/proc/$agent/status")
bytes=$(get "scan?skipsys=0&limit=2000000&path=$r")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$agent/status")
stop_agent
echo "scan reply $bytes bytes; agent peak RSS $((peak * 1024)) bytes (idle $((base * 1024))); peak/reply $(echo "scale=3; $peak * 1024 / $bytes" | bc)"
