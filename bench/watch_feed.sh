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

# shellcheck source=scripts/sim.sh
. "$root/scripts/sim.sh"
work=$(mktemp -d)
trap 'sim_stop; rm -rf "$work"' EXIT
demo="$root/sim/scenarios/demo.json"

# The demo scenario with a feed on both back ends.
scenario() {  # scenario RATE STAMP > file
  node -e '
    const [file, rate, stamp] = process.argv.slice(1);
    const s = JSON.parse(require("fs").readFileSync(file, "utf8"));
    const feed = { symbols: ["FEEDA", "FEEDB", "FEEDC", "FEEDD"], rate: Number(rate), stamp: stamp === "1" };
    s.feed = feed;
    s.ibkr.feed = feed;
    console.log(JSON.stringify(s));' "$demo" "$1" "$2"
}

start_sim() {  # start_sim RATE STAMP
  scenario "$1" "$2" >"$work/scenario.json"
  sim_start "$build/sim/corvane-sim" "$work/scenario.json" "$work"
  # The password from a file of the user's own: no D-Bus or keyring needed.
  export APPDATA="$work/appdata"
  mkdir -p "$APPDATA/corvane"
  scenario_string "$demo" password >"$work/password"
  chmod 600 "$work/password"
  printf '[broker]\nbase_url = "%s"\ngateway_address = "%s"\n\n[credentials]\nstore = "file"\nusername = "%s"\npassword_file = "%s"\n' \
    "$sim_url" "$sim_tws" "$(scenario_string "$demo" username)" "$work/password" >"$APPDATA/corvane/config.toml"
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
  sim_stop
  start_sim 100000 1
  # The stamp shows as the platform's mark price (the last) or the TWS size.
  key=bid_size
  [ "$backend" = dxtrade ] && key=last
  measure "$backend" steady --stamp "$key" | grep -E 'late_us|lines_per_s'
  sim_stop
done
