#!/usr/bin/env bash
# /hash of a cached 2 GiB file against `openssl dgst -sha256`, and /read of it through curl against
# nginx serving it with sendfile, alternating, in one run; then the agent's peak resident memory
# growth over each route's runs.
# Run from the repository root, inside a private loopback:  scripts/isolated bench/browsing/content_bench.sh
# Needs: nginx (nginx-light), curl, openssl, bc, a release build in build/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SIZE_MIB=${SIZE_MIB:-2048}
work=$(mktemp -d /tmp/kestrow-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; nginx -p "$work/nginx" -c nginx.conf -s stop 2>/dev/null || true; rm -rf "$work"' EXIT

file="$work/www/big.bin"
mkdir -p "$work/www" "$work/nginx/logs"
chmod 755 "$work" "$work/www"  # nginx's workers run as an unprivileged user
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$file"
cat "$file" > /dev/null  # into the page cache
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:47613; root $work/www; location / { default_type application/octet-stream; } }
}
CONF
nginx -p "$work/nginx" -c nginx.conf
served=$(curl -sf -o /dev/null -w '%{size_download}' "http://127.0.0.1:47613/big.bin")
[ "$served" = "$(stat -c %s "$file")" ] || { echo "nginx does not serve the file ($served bytes)"; exit 1; }
start_agent

# The first request of each kind pays one-time costs (the digest library's set-up, a connection
# thread); they are measured apart so that the runs below show only what a file's size costs.
printf 'abc' > "$work/small"
first_base=$(reset_peak)
agent_get "/hash?path=$work/small"
agent_get "/read?path=$work/small"
echo "agent peak RSS growth on the first small /hash and /read: $(($(peak_kib) - first_base)) KiB"

declare -a hash_agent hash_agent_cpu hash_openssl hash_openssl_cpu read_agent read_agent_cpu read_nginx
hash_base=$(reset_peak)
for i in $(seq "$ROUNDS"); do
  read -r aw ac < <(agent_costs "/hash?path=$file")
  read -r ow oc < <(command_costs openssl dgst -sha256 "$file")
  echo "hash round $i: agent ${aw}s wall ${ac}s cpu, openssl ${ow}s wall ${oc}s cpu"
  hash_agent+=("$aw"); hash_agent_cpu+=("$ac"); hash_openssl+=("$ow"); hash_openssl_cpu+=("$oc")
done
hash_peak=$(peak_kib)
read_base=$(reset_peak)
for i in $(seq "$ROUNDS"); do
  read -r aw ac < <(agent_costs "/read?path=$file")
  nw=$(seconds curl -sf -o /dev/null "http://127.0.0.1:47613/big.bin")
  echo "read round $i: agent ${aw}s wall (${ac}s agent cpu), nginx ${nw}s wall"
  read_agent+=("$aw"); read_agent_cpu+=("$ac"); read_nginx+=("$nw")
done
read_peak=$(peak_kib)

ha=$(median "${hash_agent[@]}"); ho=$(median "${hash_openssl[@]}")
hac=$(median "${hash_agent_cpu[@]}"); hoc=$(median "${hash_openssl_cpu[@]}")
ra=$(median "${read_agent[@]}"); rn=$(median "${read_nginx[@]}")
mib=$SIZE_MIB
echo "hash median wall: agent ${ha}s ($(echo "$mib / $ha" | bc) MiB/s), openssl ${ho}s ($(echo "$mib / $ho" | bc) MiB/s); throughput ratio agent/openssl $(ratio "$ho" "$ha")"
echo "hash median cpu:  agent ${hac}s, openssl ${hoc}s; ratio openssl/agent $(ratio "$hoc" "$hac")"
echo "read median wall: agent ${ra}s ($(echo "$mib / $ra" | bc) MiB/s), nginx ${rn}s ($(echo "$mib / $rn" | bc) MiB/s); throughput ratio agent/nginx $(ratio "$rn" "$ra")"
echo "agent peak RSS growth: hash $((hash_peak - hash_base)) KiB (from ${hash_base} KiB), read $((read_peak - read_base)) KiB (from ${read_base} KiB)"
