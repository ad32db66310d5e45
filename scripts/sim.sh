# shellcheck shell=bash
# Running corvane-sim from a script (the demo, the install test); source it.
#
#   sim_start SIM_BINARY SCENARIO DIR   starts the simulator and its TWS
#       gateway, with their output in DIR; once it listens, sets sim_pid,
#       sim_url (the platform's base URL) and sim_tws (the gateway's
#       HOST:PORT). Returns 1, the simulator's errors on standard error, when
#       it does not start.
#   sim_stop                            stops it, when it runs.
#   scenario_string SCENARIO NAME       the scenario's first string named NAME.

sim_pid=""
sim_url=""
sim_tws=""

sim_start() {
  local binary=$1 scenario=$2 dir=$3
  "$binary" --scenario "$scenario" --tws 127.0.0.1:0 >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  # It prints the base URL as its first line once it listens, then
  # "tws HOST:PORT".
  local _
  for _ in $(seq 1 200); do
    sim_url=$(head -n 1 "$dir/sim.out" 2>/dev/null)
    sim_tws=$(sed -n 's/^tws //p' "$dir/sim.out" 2>/dev/null)
    if [ -n "$sim_url" ] && [ -n "$sim_tws" ]; then
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$dir/sim.err" >&2
  return 1
}

sim_stop() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=""
}

scenario_string() {
  sed -n "s/.*\"$2\": *\"\\([^\"]*\\)\".*/\\1/p" "$1" | head -n 1
}
