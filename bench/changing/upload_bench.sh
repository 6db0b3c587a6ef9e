#!/usr/bin/env bash
# Upload of one large file with curl: the agent's /write against nginx taking the same upload as a
# WebDAV PUT into the same folder, in one run, alternating which goes first, medians of ROUNDS. Also the agent's peak
# resident memory over all rounds (from /usr/bin/time -v).
# curl streams the file with --upload-file (a PUT, which /write serves like any method): its
# --data-binary @FILE reads the whole file into memory first and refuses files of 1 GiB and more.
# Run from the repository root, inside a private loopback:  scripts/isolated bench/changing/upload_bench.sh
# Needs: curl, nginx with the dav module (nginx -V shows --with-http_dav_module), a release build.
set -euo pipefail
AGENT=${AGENT:-build/qtb-kestrow-agent}
ROUNDS=${ROUNDS:-9}
SIZE_MIB=${SIZE_MIB:-1024}
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kestrow-upload-XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; nginx -p "$work/nginx" -c nginx.conf -s stop 2>/dev/null; rm -rf "$work"' EXIT

nginx -V 2>&1 | grep -q -- --with-http_dav_module || { echo "nginx lacks the dav module" >&2; exit 1; }
mkdir -p "$work/home" "$work/nginx/logs" "$work/nginx/body" "$work/up"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$work/payload"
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
for _ in $(seq 200); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.01; done
token=$(cat "$work/home/.config/qtb-kestrow-agent/token")

upload() {  # prints the seconds one upload took; fails on a reply other than 2xx
  curl -sS -f -o "$work/reply" -w '%{time_total}\n' --upload-file "$work/payload" "$@" || { cat "$work/reply" >&2; return 1; }
}
declare -a agent_t nginx_t
for i in $(seq "$ROUNDS"); do
  rm -f "$work/up/agent.bin" "$work/up/nginx.bin"; sync
  if (( i % 2 )); then
    a=$(upload -H "Authorization: Bearer $token" "http://127.0.0.1:47600/write?path=$work/up/agent.bin"); sync
    n=$(upload "http://127.0.0.1:47611/nginx.bin"); sync
  else
    n=$(upload "http://127.0.0.1:47611/nginx.bin"); sync
    a=$(upload -H "Authorization: Bearer $token" "http://127.0.0.1:47600/write?path=$work/up/agent.bin"); sync
  fi
  echo "round $i: agent ${a}s nginx ${n}s"
  agent_t+=("$a"); nginx_t+=("$n")
done
cmp -s "$work/payload" "$work/up/agent.bin" || { echo "agent's file differs from the payload" >&2; exit 1; }
cmp -s "$work/payload" "$work/up/nginx.bin" || { echo "nginx's file differs from the payload" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ma=$(median "${agent_t[@]}"); mn=$(median "${nginx_t[@]}")
echo "median seconds for ${SIZE_MIB} MiB: agent $ma, nginx PUT $mn, ratio agent/nginx $(echo "$ma / $mn" | bc -l | cut -c1-5)"
curl -s -o /dev/null -H "Authorization: Bearer $token" -X POST http://127.0.0.1:47600/quit || true
wait
echo "agent peak resident memory: $(awk -F': ' '/Maximum resident/ {print $2}' "$work/agent.time") KiB"
