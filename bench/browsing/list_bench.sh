#!/usr/bin/env bash
# /list of folders of 1,000, 10,000 and 100,000 entries (JSON reply included, read by curl) against
# `find DIR -mindepth 1 -maxdepth 1 -printf '%f %s %T@\n'`, in one run, rounds in rotated order;
# then the agent's peak resident memory growth over the listings.
# The agent is timed two ways: a whole curl process per listing (curl's own start-up of several
# milliseconds included, as in a shell), and the listing request alone on a connection that is
# already open (as the web application sends it). find is timed as a whole process.
# Each figure is a median over the rounds; ratios are medians of same-round ratios.
# Run from the repository root, inside a private loopback:  scripts/isolated bench/browsing/list_bench.sh
# Needs: curl, python3, bc, a release build in build/. ENTRIES="1000 10000" picks the sizes.
set -euo pipefail
ROUNDS=${ROUNDS:-9}
source "$(dirname "$0")/common.sh"
ENTRIES=${ENTRIES:-1000 10000 100000}
work=$(mktemp -d /tmp/kestrow-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# One folder in a hundred, names of mixed case, files of varied size.
for count in $ENTRIES; do
  python3 - "$work/many-$count" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
for i in range(count):
    name = os.path.join(root, ("Item" if i % 3 == 0 else "item") + "-%07d" % i)
    if i % 100 == 0:
        os.mkdir(name)
    else:
        with open(name, "wb") as f:
            f.write(b"x" * (i % 50))
PY
  find "$work/many-$count" -mindepth 1 -maxdepth 1 -printf '%f %s %T@\n' > /dev/null  # warm the metadata cache
done
echo "load before: $(uptime)"
start_agent

# Seconds of the listing request alone: the second of two requests on one connection.
request_seconds() {
  curl -sf -H "Authorization: Bearer $token" -o /dev/null -o /dev/null -w '%{time_total}\n' \
       "http://127.0.0.1:47600$1" "http://127.0.0.1:47600$1" | tail -1
}

# For scale, what starting each program costs with next to no work: curl asking /ping, find of an
# empty folder.
mkdir "$work/empty"
declare -a curl_start=() find_start=()
for i in $(seq "$ROUNDS"); do
  curl_start+=("$(seconds agent_get /ping)"); find_start+=("$(seconds find "$work/empty" -mindepth 1 -maxdepth 1)")
done
echo "start-up alone, medians: curl /ping $(median "${curl_start[@]}")s, find of an empty folder $(median "${find_start[@]}")s"

base=$(reset_peak)
for count in $ENTRIES; do
  dir="$work/many-$count"
  agent_get "/list?path=$dir"
  declare -a process_t=() request_t=() find_t=() process_ratio=() request_ratio=()
  for i in $(seq 0 $((ROUNDS - 1))); do
    for k in 0 1 2; do
      case $(((i + k) % 3)) in
        0) p=$(seconds agent_get "/list?path=$dir") ;;
        1) r=$(request_seconds "/list?path=$dir") ;;
        2) f=$(seconds find "$dir" -mindepth 1 -maxdepth 1 -printf '%f %s %T@\n') ;;
      esac
    done
    echo "$count entries, round $((i + 1)): agent by curl process ${p}s, agent request ${r}s, find ${f}s"
    process_t+=("$p"); request_t+=("$r"); find_t+=("$f")
    process_ratio+=("$(ratio "$p" "$f")"); request_ratio+=("$(ratio "$r" "$f")")
  done
  echo "$count entries, medians: agent by curl process $(median "${process_t[@]}")s, agent request" \
       "$(median "${request_t[@]}")s, find $(median "${find_t[@]}")s; same-round ratios agent/find:" \
       "by curl process $(median "${process_ratio[@]}"), request alone $(median "${request_ratio[@]}")"
done
peak=$(peak_kib)
echo "load after: $(uptime)"
for count in $ENTRIES; do
  echo "reply size for $count entries: $(curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:47600/list?path=$work/many-$count" | wc -c) bytes"
done
echo "agent peak RSS growth over the listings: $((peak - base)) KiB (from ${base} KiB)"
