# Shared steps of the browsing benchmarks: a private agent, timing, medians, peak memory.
# Sourced by the scripts beside it; they run from the repository root inside a private loopback.

AGENT=${AGENT:-build/qtb-kestrow-agent}
ROUNDS=${ROUNDS:-5}

# Starts the agent with HOME under $work; sets $agent (its pid) and $token.
start_agent() {
  mkdir -p "$work/home"
  HOME="$work/home" "$AGENT" > "$work/agent.out" 2>&1 &
  agent=$!
  for _ in $(seq 300); do curl -s -o /dev/null http://127.0.0.1:47600/ping && break; sleep 0.01; done
  token=$(cat "$work/home/.config/qtb-kestrow-agent/token")
}

# Wall-clock seconds of one command, its output discarded.
seconds() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > /dev/null
  t1=$(date +%s%N)
  echo "scale=6; ($t1 - $t0) / 1000000000" | bc -l
}

# A guarded request to the agent, body discarded.
agent_get() { curl -sf -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:47600$1"; }

# "WALL CPU" in seconds of one command (CPU: its user + system time), output discarded.
command_costs() {
  /usr/bin/time -f '%e %U %S' -o "$work/time.out" "$@" > /dev/null
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time.out"
}

# "WALL CPU" in seconds of one guarded request (CPU: the agent's own user + system time for it;
# the client's is not counted).
agent_costs() {
  local before after wall
  before=$(awk '{print $14 + $15}' "/proc/$agent/stat")
  wall=$(seconds agent_get "$1")
  after=$(awk '{print $14 + $15}' "/proc/$agent/stat")
  echo "$wall $(echo "scale=2; ($after - $before) / $(getconf CLK_TCK)" | bc -l)"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }

# Resets the agent's peak resident memory to its current size; prints that size in KiB.
reset_peak() {
  echo 5 > "/proc/$agent/clear_refs"
  awk '/^VmHWM/ {print $2}' "/proc/$agent/status"
}
peak_kib() { awk '/^VmHWM/ {print $2}' "/proc/$agent/status"; }
