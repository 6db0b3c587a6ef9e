#!/usr/bin/env bash
# GET /ping with the token over keep-alive against nginx serving a small static JSON file and nginx
# answering from memory, in one run (rate, p99 latency and the server's CPU per request); then the agent's idle memory, its start-up time and a ping on a
# new connection while 1000 idle ones are held open.
# Run from the repository root, inside a private loopback:  scripts/isolated bench/core/ping_bench.sh
# Needs: wrk, nginx (nginx-light), python3, a release build in build/.
set -euo pipefail
AGENT=${AGENT:-build/qtb-kestrow-agent}
ROUNDS=${ROUNDS:-3}
SKIP_STARTUP=${SKIP_STARTUP:-}
DURATION=${DURATION:-10s}
work=$(mktemp -d /tmp/kestrow-bench-XXXXXX)
# Under set -e a failing step would end the clean-up early (kill fails when no job is left), leaving
# nginx holding its ports; each step may fail. nginx is waited for, so that a next run can bind.
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  local master
  master=$(cat "$work/nginx/nginx.pid" 2>/dev/null) || true
  nginx -p "$work/nginx" -c nginx.conf -s stop 2>/dev/null || true
  if [ -n "$master" ]; then
    for _ in $(seq 100); do kill -0 "$master" 2>/dev/null || break; sleep 0.05; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/nginx/logs" "$work/www"
printf '{"app":"qtb-kestrow-agent","arch":"amd64","os":"linux","paired":true,"version":"1.0.2"}\n' > "$work/www/ping.json"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000000;
  server { listen 127.0.0.1:47611; root $work/www; location / { default_type application/json; } }
  server { listen 127.0.0.1:47612; location / { default_type application/json; return 200 '{"app":"qtb-kestrow-agent","arch":"amd64","os":"linux","paired":true,"version":"1.0.2"}\n'; } }
}
CONF
nginx -p "$work/nginx" -c nginx.conf

HOME="$work/home" "$AGENT" > "$work/agent.out" 2>&1 &
agent=$!
for _ in $(seq 200); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.01; done
token=$(cat "$work/home/.config/qtb-kestrow-agent/token")

nginx_pids() { local master; master=$(cat "$work/nginx/nginx.pid"); echo "$master" $(pgrep -P "$master"); }
cpu_ticks() {  # user and system clock ticks used so far by the processes given
  local total=0 pid fields
  for pid in "$@"; do
    fields=$(sed 's/.*) //' "/proc/$pid/stat")
    total=$((total + $(echo "$fields" | awk '{print $12 + $13}')))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)
# One wrk run against the URL; prints requests/s, p99 latency and the microseconds of CPU that the
# server processes (given by pid before "--") spent per request.
rate() {
  local pids=() before after out
  while [ "$1" != "--" ]; do pids+=("$1"); shift; done
  shift
  before=$(cpu_ticks "${pids[@]}")
  out=$(wrk -t2 -c32 -d"$DURATION" --latency "$@")
  after=$(cpu_ticks "${pids[@]}")
  echo "$out" | awk -v ticks=$((after - before)) -v hz="$ticks_per_second" '
    /Requests\/sec/ {r=$2} /99%/ {p=$2} / requests in / {n=$1}
    END {printf "%s %s %.2f\n", r, p, ticks / hz * 1e6 / n}'
}
declare -a agent_r static_r memory_r agent_c static_c memory_c
for i in $(seq "$ROUNDS"); do
  a=$(rate "$agent" -- -H "Authorization: Bearer $token" http://127.0.0.1:47600/ping)
  s=$(rate $(nginx_pids) -- http://127.0.0.1:47611/ping.json)
  m=$(rate $(nginx_pids) -- http://127.0.0.1:47612/)
  echo "round $i (req/s p99 cpu-us/req): agent $a | nginx static $s | nginx memory $m"
  read -r ar _ ac <<< "$a"; read -r sr _ sc <<< "$s"; read -r mr _ mc <<< "$m"
  agent_r+=("$ar"); static_r+=("$sr"); memory_r+=("$mr")
  agent_c+=("$ac"); static_c+=("$sc"); memory_c+=("$mc")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ma=$(median "${agent_r[@]}"); ms=$(median "${static_r[@]}"); mm=$(median "${memory_r[@]}")
echo "median req/s: agent $ma, nginx static $ms, nginx memory $mm"
echo "median CPU us/request: agent $(median "${agent_c[@]}"), nginx static $(median "${static_c[@]}"), nginx memory $(median "${memory_c[@]}")"
echo "ratios: agent/static $(echo "$ma / $ms" | bc -l | cut -c1-5), agent/memory $(echo "$ma / $mm" | bc -l | cut -c1-5)"
kill "$agent"; wait "$agent" 2>/dev/null || true
[ -n "$SKIP_STARTUP" ] && exit 0

cc -O2 -o "$work/startup_time" "$(dirname "$0")/startup_time.c"
HOME="$work/home" "$work/startup_time" "$AGENT" 21
ulimit -n 8192
python3 "$(dirname "$0")/startup_idle.py" "$AGENT" "$work/home"
