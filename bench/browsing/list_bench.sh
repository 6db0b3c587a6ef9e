#!/usr/bin/env bash
# /list of a folder of 100,000 entries (JSON reply included, read by curl) against
# `find DIR -mindepth 1 -maxdepth 1 -printf '%f %s %T@\n'`, alternating, in one run; then the
# agent's peak resident memory growth over the listings.
# Run from the repository root, inside a private loopback:  scripts/isolated bench/browsing/list_bench.sh
# Needs: curl, python3, bc, a release build in build/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ENTRIES=${ENTRIES:-100000}
work=$(mktemp -d /tmp/kestrow-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

dir="$work/many"
# One folder in a hundred, names of mixed case, files of varied size.
python3 - "$dir" "$ENTRIES" <<'PY'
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
find "$dir" -mindepth 1 -maxdepth 1 -printf '%f %s %T@\n' > /dev/null  # warm the metadata cache
start_agent
agent_get "/list?path=$dir"

declare -a agent_wall agent_cpu find_wall find_cpu
base=$(reset_peak)
for i in $(seq "$ROUNDS"); do
  read -r aw ac < <(agent_costs "/list?path=$dir")
  read -r fw fc < <(command_costs find "$dir" -mindepth 1 -maxdepth 1 -printf '%f %s %T@\n')
  echo "list round $i: agent ${aw}s wall ${ac}s cpu, find ${fw}s wall ${fc}s cpu"
  agent_wall+=("$aw"); agent_cpu+=("$ac"); find_wall+=("$fw"); find_cpu+=("$fc")
done
peak=$(peak_kib)
aw=$(median "${agent_wall[@]}"); fw=$(median "${find_wall[@]}")
ac=$(median "${agent_cpu[@]}"); fc=$(median "${find_cpu[@]}")
echo "list median wall: agent ${aw}s, find ${fw}s; ratio agent/find $(ratio "$aw" "$fw")"
echo "list median cpu:  agent ${ac}s, find ${fc}s; ratio agent/find $(ratio "$ac" "$fc")"
echo "reply size: $(curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:47600/list?path=$dir" | wc -c) bytes"
echo "agent peak RSS growth over the listings: $((peak - base)) KiB (from ${base} KiB)"
