#!/usr/bin/env bash
# The three walks against the standard tools on one tree, page cache warm, in one run: /dirsize
# against du -sb, /scan against find -printf, /search against find -iname. Each walk is timed on
# every contestant once per round, the order rotated from round to round, and the figure given is
# the median of the same-round ratios. Contestants: this build's agent, and with BASE_AGENT a
# second agent binary (for instance one built from the previous release: the single-threaded walk).
# All of it runs twice: on every processor, and on one (taskset -c 0), where the agent walks on one
# thread. Then the agent's peak resident memory during one /scan of the whole tree against the size
# of its reply, and how long /scan?limit=1000 takes.
# The walks run with skipsys=0, so both sides do the same work. /search examines at most 400000
# files, so it runs on SEARCH_ROOT (default: the largest top folder below that count) where both
# sides see the whole subtree.
# Run from the repository root, inside a private loopback:
#   scripts/isolated bench/walks/walk_bench.sh /tmp/tree-1m
# Make the trees with bench/walks/make_tree.py. Needs curl, du, find, taskset and a release build
# in build/. ROUNDS (default 5), QUERY (default data), CPU_SETS (default "all 0").
# FLOOR names a single-threaded walker as a further contestant: `FLOOR ROOT` sums the tree as
# /dirsize does, `FLOOR -o ROOT` also prints every file as /scan does. For each walk the agent's
# processor time (user and system, all its threads) is given beside its wall time, and at the end
# the agent's thread count while ten walks run at once.
set -euo pipefail
ROOT=${1:?tree root}
AGENT=${AGENT:-build/qtb-kestrow-agent}
BASE_AGENT=${BASE_AGENT:-}
FLOOR=${FLOOR:-}
ROUNDS=${ROUNDS:-5}
QUERY=${QUERY:-data}
CPU_SETS=${CPU_SETS:-all 0}
work=$(mktemp -d /tmp/kestrow-bench-XXXXXX)
agent=
trap '{ [ -z "$agent" ] || kill "$agent" 2>/dev/null; } || true; rm -rf "$work"' EXIT
mkdir -p "$work/home"

# Runs a command on the processors of the current set.
on_cpus() { if [ "$cpus" = all ]; then "$@"; else taskset -c "$cpus" "$@"; fi; }

start_agent() {
  if [ "$cpus" = all ]; then
    HOME="$work/home" "$1" > "$work/agent.out" 2>&1 &
  else
    HOME="$work/home" taskset -c "$cpus" "$1" > "$work/agent.out" 2>&1 &
  fi
  agent=$!
  for _ in $(seq 500); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.01; done
  token=$(cat "$work/home/.config/qtb-kestrow-agent/token")
}
stop_agent() { kill "$agent"; wait "$agent" 2>/dev/null || true; agent=; }
get() { curl -s -H "Authorization: Bearer $token" -o "${2:-/dev/null}" -w '%{size_download}' "http://127.0.0.1:47600/$1"; }
now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
enc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }

# Processor time the agent has used so far, user and system, in milliseconds.
agent_cpu_ms() {
  local ticks
  ticks=$(awk '{print $14 + $15}' "/proc/$agent/stat")
  echo $(( ticks * 1000 / $(getconf CLK_TCK) ))
}

# Milliseconds that one contestant takes for the walk: "agent", "base", "tool" or "floor". For
# the agents, also their processor time for it, as "wall cpu".
time_one() {
  local who=$1 query=$2 tool=$3 floor=$4 t0 ms c0
  case $who in
    agent | base)
      start_agent "$([ "$who" = agent ] && echo "$AGENT" || echo "$BASE_AGENT")"
      c0=$(agent_cpu_ms)
      t0=$(now); get "$query" > /dev/null; ms=$(( ($(now) - t0) / 1000000 ))
      ms="$ms $(( $(agent_cpu_ms) - c0 ))"
      stop_agent ;;
    tool) t0=$(now); on_cpus sh -c "$tool" > /dev/null; ms=$(( ($(now) - t0) / 1000000 )) ;;
    floor) t0=$(now); on_cpus sh -c "$floor" > /dev/null 2>&1; ms=$(( ($(now) - t0) / 1000000 )) ;;
  esac
  echo "$ms"
}

# Times the walk on every contestant ROUNDS times in rotated order; prints the medians and the
# medians of the same-round ratios.
compare() {
  local label=$1 query=$2 tool=$3 floor=${4:-} who=(agent tool) round i k
  [ -n "$BASE_AGENT" ] && who+=(base)
  [ -n "$floor" ] && who+=(floor)
  declare -A ms=() cpu=()
  local ratios_tool=() ratios_base=() base_tool=() ratios_floor=() base_floor=()
  for round in $(seq 0 $((ROUNDS - 1))); do
    for i in $(seq 0 $((${#who[@]} - 1))); do
      k=${who[$(( (i + round) % ${#who[@]} ))]}
      read -r ms[$k,$round] cpu[$k,$round] < <(time_one "$k" "$query" "$tool" "$floor")
    done
    ratios_tool+=("$(echo "scale=3; ${ms[agent,$round]} / ${ms[tool,$round]}" | bc)")
    if [ -n "$BASE_AGENT" ]; then
      ratios_base+=("$(echo "scale=3; ${ms[agent,$round]} / ${ms[base,$round]}" | bc)")
      base_tool+=("$(echo "scale=3; ${ms[base,$round]} / ${ms[tool,$round]}" | bc)")
    fi
    if [ -n "$floor" ]; then
      ratios_floor+=("$(echo "scale=3; ${ms[agent,$round]} / ${ms[floor,$round]}" | bc)")
      [ -n "$BASE_AGENT" ] && base_floor+=("$(echo "scale=3; ${ms[base,$round]} / ${ms[floor,$round]}" | bc)")
    fi
  done
  local runs="" cpus_used=""
  for k in "${who[@]}"; do
    local list=() cpu_list=()
    for round in $(seq 0 $((ROUNDS - 1))); do
      list+=("${ms[$k,$round]}")
      [ -n "${cpu[$k,$round]:-}" ] && cpu_list+=("${cpu[$k,$round]}")
    done
    runs+="$k $(median "${list[@]}") ms (${list[*]}); "
    [ ${#cpu_list[@]} -gt 0 ] && cpus_used+="$k $(median "${cpu_list[@]}") ms (${cpu_list[*]}); "
  done
  printf '%-8s cpus %-3s agent/tool %s' "$label" "$cpus" "$(median "${ratios_tool[@]}")"
  [ -n "$floor" ] && printf '  agent/floor %s' "$(median "${ratios_floor[@]}")"
  [ -n "$BASE_AGENT" ] && printf '  agent/base %s  base/tool %s' "$(median "${ratios_base[@]}")" "$(median "${base_tool[@]}")"
  [ -n "$BASE_AGENT" ] && [ -n "$floor" ] && printf '  base/floor %s' "$(median "${base_floor[@]}")"
  printf '\n         medians: %s\n         processor time: %s\n' "$runs" "$cpus_used"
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
echo "processors $(nproc); load $(cut -d' ' -f1-3 /proc/loadavg); rounds $ROUNDS"
du -sb "$ROOT" > /dev/null  # warm the cache

r=$(enc "$ROOT"); s=$(enc "$SEARCH_ROOT")
for cpus in $CPU_SETS; do
  compare dirsize "dirsize?skipsys=0&path=$r" "du -sb '$ROOT'" "${FLOOR:+$FLOOR '$ROOT'}"
  compare scan "scan?skipsys=0&limit=2000000&path=$r" "find '$ROOT' -printf '%p\t%s\t%T@\n'" "${FLOOR:+$FLOOR -o '$ROOT'}"
  compare search "search?skipsys=0&limit=2000000&q=$QUERY&path=$s" "find '$SEARCH_ROOT' -iname '*$QUERY*'"
done
echo "load after $(cut -d' ' -f1-3 /proc/loadavg)"

cpus=all
start_agent "$AGENT"
get "dirsize?skipsys=0&path=$r" "$work/dirsize.json" > /dev/null
echo "dirsize reply: $(cat "$work/dirsize.json")"
echo "du -sb:        $(du -sb "$ROOT" | cut -f1) bytes (folders' own sizes included)"
first=()
for _ in $(seq 5); do
  first+=("$(curl -s -H "Authorization: Bearer $token" -o /dev/null -w '%{time_total}' \
    "http://127.0.0.1:47600/scan?skipsys=0&limit=1000&path=$r")")
done
echo "scan limit=1000: median $(median "${first[@]}") s (${first[*]})"
stop_agent

# Threads: a fresh agent while five /dirsize and five /scan of the whole tree run at once; the
# most seen, sampled every 20 ms.
start_agent "$AGENT"
walkers=()
for _ in 1 2 3 4 5; do
  get "dirsize?skipsys=0&path=$r" > /dev/null & walkers+=($!)
  get "scan?skipsys=0&limit=2000000&path=$r" > /dev/null & walkers+=($!)
done
most=0
running() { local w; for w in "${walkers[@]}"; do kill -0 "$w" 2> /dev/null && return 0; done; return 1; }
while running; do
  n=$(awk '/^Threads:/ {print $2}' "/proc/$agent/status")
  [ "$n" -gt "$most" ] && most=$n
  sleep 0.02
done
wait "${walkers[@]}" || true
stop_agent
echo "threads while ten walks run at once: at most $most"

# Peak memory: a fresh agent, one whole-tree scan.
start_agent "$AGENT"
base=$(awk '/VmHWM/ {print $2}' "/proc/$agent/status")
bytes=$(get "scan?skipsys=0&limit=2000000&path=$r")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$agent/status")
stop_agent
echo "scan reply $bytes bytes; agent peak RSS $((peak * 1024)) bytes (idle $((base * 1024))); peak - reply $(( (peak * 1024 - bytes) / 1048576 )) MiB"
