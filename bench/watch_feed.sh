#!/usr/bin/env bash
# `watch quotes --json` against the simulator's feed, on both back ends:
#   - throughput: the fastest feed (as many quotes as the client reads), the
#     lines counted by bench/line_meter as a pipe to /dev/null would take
#     them, with the client's resident memory 10 s and 60 s after the first;
#   - lateness: a steady 100,000 quotes a second, each stamped by the
#     simulator when written; how long until its line is read back. This
#     spans more than the client's own part (the simulator's write and both
#     sockets), so it is an upper bound of "frame arrived to line written".
# Prints "BACKEND KEY VALUE" lines.
# Usage: bench/watch_feed.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
seconds=${2:-65}
meter="$build/bench/line_meter"
for file in "$meter" "$build/cli/corvane-cli" "$build/sim/corvane-sim"; do
  [ -x "$file" ] || { echo "missing $file: build the benchmarks first" >&2; exit 2; }
done
command -v node >/dev/null || { echo "missing node: run scripts/install-deps.sh --bench" >&2; exit 2; }

work=$(mktemp -d)
sim_pid=
stop_sim() { [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }; sim_pid=; }
trap 'stop_sim; rm -rf "$work"' EXIT

# The demo scenario with a feed on both back ends.
scenario() {  # scenario RATE STAMP > file
  node -e '
    const [file, rate, stamp] = process.argv.slice(1);
    const s = JSON.parse(require("fs").readFileSync(file, "utf8"));
    const feed = { symbols: ["FEEDA", "FEEDB", "FEEDC", "FEEDD"], rate: Number(rate), stamp: stamp === "1" };
    s.feed = feed;
    s.ibkr.feed = feed;
    console.log(JSON.stringify(s));' "$root/sim/scenarios/demo.json" "$1" "$2"
}

start_sim() {  # start_sim RATE STAMP
  scenario "$1" "$2" >"$work/scenario.json"
  : >"$work/sim.out"
  "$build/sim/corvane-sim" --scenario "$work/scenario.json" --tws 127.0.0.1:0 >"$work/sim.out" 2>/dev/null &
  sim_pid=$!
  for _ in $(seq 1 100); do [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break; sleep 0.1; done
  local url tws
  url=$(sed -n 1p "$work/sim.out")
  tws=$(sed -n 's/^tws //p' "$work/sim.out")
  # The password from a file of the user's own: no D-Bus or keyring needed.
  export APPDATA="$work/appdata"
  mkdir -p "$APPDATA/corvane"
  sed -n 's/.*"password": *"\([^"]*\)".*/\1/p' "$root/sim/scenarios/demo.json" | head -n 1 >"$work/password"
  chmod 600 "$work/password"
  local user
  user=$(sed -n 's/.*"username": *"\([^"]*\)".*/\1/p' "$root/sim/scenarios/demo.json" | head -n 1)
  printf '[broker]\nbase_url = "%s"\ngateway_address = "%s"\n\n[credentials]\nstore = "file"\nusername = "%s"\npassword_file = "%s"\n' \
    "$url" "$tws" "$user" "$work/password" >"$APPDATA/corvane/config.toml"
}

measure() {  # measure BACKEND LABEL METER_ARGS... : the meter's lines, prefixed
  local backend=$1 label=$2
  shift 2
  "$meter" "$@" -- "$build/cli/corvane-cli" -b "$backend" --json watch quotes FEEDA FEEDB FEEDC FEEDD \
    --for "$seconds" 2>"$work/err" | sed "s/^/$backend $label /"
}

for backend in dxtrade ibkr; do
  start_sim 0 0
  measure "$backend" fastest --rss-at 10,60
  stop_sim
  start_sim 100000 1
  # The stamp shows as the platform's mark price (the last) or the TWS size.
  key=bid_size
  [ "$backend" = dxtrade ] && key=last
  measure "$backend" steady --stamp "$key" | grep -E 'late_us|lines_per_s'
  stop_sim
done
