#!/usr/bin/env bash
# /rmdir of a large tree against `rm -rf` of an identical tree, in one run, alternating which goes
# first, medians of ROUNDS. The tree: FOLDERS folders of FILES small files each, with one nested
# folder level, built fresh for every removal (never timed).
# Run from the repository root, inside a private loopback:  scripts/isolated bench/changing/rmdir_bench.sh
# Needs: curl, python3, a release build in build/.
set -euo pipefail
AGENT=${AGENT:-build/qtb-kestrow-agent}
ROUNDS=${ROUNDS:-5}
FOLDERS=${FOLDERS:-100}
FILES=${FILES:-1000}
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kestrow-rmdir-XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home"

build_tree() {  # $1: the tree's root; FOLDERS x FILES files of 100 bytes under two folder levels
  python3 - "$1" "$FOLDERS" "$FILES" <<'PY'
import os, sys
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = b"x" * 100
for f in range(folders):
    folder = os.path.join(root, "g%02d" % (f % 10), "d%03d" % f)
    os.makedirs(folder)
    for i in range(files):
        with open(os.path.join(folder, "f%04d.txt" % i), "wb") as out:
            out.write(data)
PY
}

HOME="$work/home" "$AGENT" > "$work/agent.out" 2>&1 &
for _ in $(seq 200); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.01; done
token=$(cat "$work/home/.config/qtb-kestrow-agent/token")

now() { date +%s.%N; }
time_agent() {
  local start end reply
  start=$(now)
  reply=$(curl -sS -H "Authorization: Bearer $token" --data-binary "{\"path\":\"$work/agent-tree\"}" \
          http://127.0.0.1:47600/rmdir)
  end=$(now)
  [ "$reply" = '{"ok":true}' ] && [ ! -e "$work/agent-tree" ] || { echo "rmdir failed: $reply" >&2; exit 1; }
  echo "$end - $start" | bc -l
}
time_rm() {
  local start end
  start=$(now)
  rm -rf "$work/rm-tree"
  end=$(now)
  echo "$end - $start" | bc -l
}
declare -a agent_t rm_t
for i in $(seq "$ROUNDS"); do
  build_tree "$work/agent-tree"; build_tree "$work/rm-tree"; sync
  if (( i % 2 )); then a=$(time_agent); r=$(time_rm); else r=$(time_rm); a=$(time_agent); fi
  printf 'round %d: agent %.3fs rm -rf %.3fs\n' "$i" "$a" "$r"
  agent_t+=("$a"); rm_t+=("$r")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ma=$(median "${agent_t[@]}"); mr=$(median "${rm_t[@]}")
printf 'median seconds for %d files: agent /rmdir %.3f, rm -rf %.3f, ratio agent/rm %.3f\n' \
  "$((FOLDERS * FILES))" "$ma" "$mr" "$(echo "$ma / $mr" | bc -l)"
