#!/usr/bin/env bash
# Upload of one large file with curl: the agent's /write against nginx taking the same upload as a
# WebDAV PUT into the same folder, in one run. Two cases: a new file (no file at the target) and
# replacing an existing file of the same size. Each round runs the four uploads once, starting at a
# different one each round (rotated order); the script prints the medians of the times and of the
# same-round ratios agent/nginx, the agent's CPU time per upload, and the agent's peak resident
# memory over all rounds (from /usr/bin/time -v).
# curl streams the file with --upload-file (a PUT, which /write serves like any method): its
# --data-binary @FILE reads the whole file into memory first and refuses files of 1 GiB and more.
# Conditions are a plain user's: the environment's temporary folder (TMPDIR as inherited, else /tmp)
# is left alone, the target folder lies in /tmp, and the script prints the devices of both and the
# load (uptime) before and after.
# Run from the repository root, inside a private loopback:  scripts/isolated bench/changing/upload_bench.sh
# Needs: curl, bc, nginx with the dav module (nginx -V shows --with-http_dav_module; Debian's
# nginx-light has it), a release build.
set -euo pipefail
AGENT=${AGENT:-build/qtb-kestrow-agent}
ROUNDS=${ROUNDS:-8}
SIZE_MIB=${SIZE_MIB:-1024}
work=$(mktemp -d /tmp/kestrow-upload-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; nginx -p "$work/nginx" -c nginx.conf -s stop 2>/dev/null || true; rm -rf "$work"' EXIT

nginx -V 2>&1 | grep -q -- --with-http_dav_module || { echo "nginx lacks the dav module" >&2; exit 1; }
mkdir -p "$work/home" "$work/nginx/logs" "$work/nginx/body" "$work/up"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$work/payload"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$work/old"
temporary=${TMPDIR:-/tmp}
echo "target folder $work/up on $(df --output=source "$work/up" | tail -1);" \
     "temporary folder $temporary on $(df --output=source "$temporary" | tail -1)"
echo "load before: $(uptime)"
cat > "$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_max_body_size 0;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:47611;
    root $work/up;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
nginx -p "$work/nginx" -c nginx.conf

HOME="$work/home" /usr/bin/time -v -o "$work/agent.time" "$AGENT" > "$work/agent.out" 2>&1 &
timer=$!
for _ in $(seq 200); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.01; done
token=$(cat "$work/home/.config/qtb-kestrow-agent/token")
agent=$(pgrep -P "$timer")

agent_ticks() { awk '{print $14 + $15}' "/proc/$agent/stat"; }
upload() {  # prints the seconds one upload took; fails on a reply other than 2xx
  curl -sS -f -o "$work/reply" -w '%{time_total}\n' --upload-file "$work/payload" "$@" || { cat "$work/reply" >&2; return 1; }
}
# Runs one case with its target prepared (absent, or an existing file of the same size, written to
# disk first); prints "SECONDS CPU_SECONDS" (CPU: the agent's, 0 for nginx).
run_case() {
  local server=${1%-*} kind=${1#*-} target="$work/up/$1.bin" before after t
  rm -f "$target"
  [ "$kind" = replace ] && cp "$work/old" "$target"
  sync
  before=$(agent_ticks)
  if [ "$server" = agent ]; then
    t=$(upload -H "Authorization: Bearer $token" "http://127.0.0.1:47600/write?path=$target")
  else
    t=$(upload "http://127.0.0.1:47611/$1.bin")
  fi
  after=$(agent_ticks)
  sync
  cmp -s "$work/payload" "$target" || { echo "$1: the stored file differs from the payload" >&2; exit 1; }
  if [ "$server" = agent ]; then echo "$t $(echo "scale=2; ($after - $before) / $(getconf CLK_TCK)" | bc -l)"; else echo "$t 0"; fi
}

# A file with a second name is rewritten in place: it keeps its inode number and both names show
# the new content. (A file with one name, as in the rounds below, is replaced by the uploaded file.)
cp "$work/old" "$work/up/same.bin"; ln "$work/up/same.bin" "$work/up/twin.bin"; inode=$(stat -c %i "$work/up/same.bin")
upload -H "Authorization: Bearer $token" "http://127.0.0.1:47600/write?path=$work/up/same.bin" > /dev/null
[ "$(stat -c %i "$work/up/same.bin")" = "$inode" ] || { echo "rewriting a linked file changed its inode" >&2; exit 1; }
cmp -s "$work/payload" "$work/up/twin.bin" || { echo "the second name does not show the new content" >&2; exit 1; }
rm -f "$work/up/same.bin" "$work/up/twin.bin"

cases=(agent-new nginx-new agent-replace nginx-replace)
declare -A seconds cpu
declare -a new_ratio replace_ratio
for i in $(seq 0 $((ROUNDS - 1))); do
  declare -A this=()
  line="round $((i + 1)):"
  for k in 0 1 2 3; do
    c=${cases[(i + k) % 4]}
    out=$(run_case "$c")
    read -r t u <<< "$out"
    this[$c]=$t
    seconds[$c]+="$t "; cpu[$c]+="$u "
    line+=" $c ${t}s"
    [ "${c%-*}" = agent ] && line+=" (cpu ${u}s)"
  done
  new_ratio+=("$(echo "scale=4; ${this[agent-new]} / ${this[nginx-new]}" | bc -l)")
  replace_ratio+=("$(echo "scale=4; ${this[agent-replace]} / ${this[nginx-replace]}" | bc -l)")
  echo "$line; ratios new ${new_ratio[-1]} replace ${replace_ratio[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  echo "median seconds for ${SIZE_MIB} MiB, $c: $(median ${seconds[$c]})$([ "${c%-*}" = agent ] && echo ", agent cpu $(median ${cpu[$c]})s")"
done
echo "median of same-round ratios agent/nginx: new file $(median "${new_ratio[@]}"), replacing $(median "${replace_ratio[@]}")"
echo "load after: $(uptime)"
curl -s -o /dev/null -H "Authorization: Bearer $token" -X POST http://127.0.0.1:47600/quit || true
wait "$timer" || true
echo "agent peak resident memory: $(awk -F': ' '/Maximum resident/ {print $2}' "$work/agent.time") KiB"
