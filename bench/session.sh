#!/usr/bin/env bash
# The warm session against corvane-sim (DXtrade):
#   - `status` on its own connection (the connection sequence's fixed waits
#     included) and through a running session, median wall times;
#   - `locate request` through the session: how long after the quote's
#     arrival the answer is printed, an upper bound: the command's wall time
#     less the simulator's quote delay and less a whole `status` through the
#     session (the process's own start and its hand-over);
#   - whether the command side loads the DXtrade module (and libcurl with it);
#   - the session's resident memory while `watch quotes` runs through it on
#     the simulator's feed (100,000 quotes a second) for MINUTES, one minute
#     in (half a minute for a one-minute run), half-way and at the end.
# Prints "KEY VALUE" lines.
# Usage: bench/session.sh [BUILD_DIR] [MINUTES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
minutes=${2:-10}
runs=${3:-101}
cli="$build/cli/corvane-cli"
for file in "$cli" "$build/sim/corvane-sim" "$build/bench/spawn_time"; do
  [ -x "$file" ] || { echo "missing $file: build the benchmarks first" >&2; exit 2; }
done
command -v node >/dev/null || { echo "missing node: run scripts/install-deps.sh --bench" >&2; exit 2; }

# shellcheck source=scripts/sim.sh
. "$root/scripts/sim.sh"
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap '"$cli" session stop >/dev/null 2>&1 || true; sim_stop; rm -rf "$work"' EXIT
demo="$root/sim/scenarios/demo.json"
quote_delay_ms=800

node -e '
  const [file, delay] = process.argv.slice(1);
  const s = JSON.parse(require("fs").readFileSync(file, "utf8"));
  s.feed = { symbols: ["FEEDA", "FEEDB", "FEEDC", "FEEDD"], rate: 100000, stamp: false };
  s.shortLocate.quoteDelayMs = Number(delay);
  console.log(JSON.stringify(s));' "$demo" "$quote_delay_ms" >"$work/scenario.json"
sim_start "$build/sim/corvane-sim" "$work/scenario.json" "$work"
# The password from a file of the user's own: no D-Bus or keyring needed.
export APPDATA="$work/appdata"
mkdir -p "$APPDATA/corvane"
scenario_string "$demo" password >"$work/password"
chmod 600 "$work/password"
printf '[broker]\nbase_url = "%s"\n\n[credentials]\nstore = "file"\nusername = "%s"\npassword_file = "%s"\n' \
  "$sim_url" "$(scenario_string "$demo" username)" "$work/password" >"$APPDATA/corvane/config.toml"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() { "$build/bench/spawn_time" "$@"; }

echo "status_cold_ms $(timed 3 "$cli" --no-session status)"
"$cli" session start >/dev/null 2>&1
"$cli" status >/dev/null 2>&1  # the page cache
warm_ms=$(timed "$runs" "$cli" status)
echo "status_warm_ms $warm_ms"
locate_ms=$(timed 7 "$cli" locate request GME 100)
awk -v l="$locate_ms" -v d="$quote_delay_ms" -v w="$warm_ms" \
  'BEGIN { v = l - d - w; printf "locate_after_quote_ms %.2f\n", (v < 0 ? 0 : v) }'
loaded=$(LD_DEBUG=libs "$cli" status 2>&1 >/dev/null | grep -c 'corvane-dxtrade\|libcurl' || true)
echo "client_loads_dxtrade $loaded"

pid=$("$cli" --json session status | node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>console.log(JSON.parse(t).pid))')
"$cli" --json watch quotes FEEDA FEEDB FEEDC FEEDD --for $((minutes * 60)) >/dev/null 2>"$work/watch.err" &
watch=$!
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; }
first=$((minutes > 1 ? 60 : 30))
sleep "$first"
echo "session_rss_kib_at_1m $(rss)"
sleep $((minutes * 30 - first > 0 ? minutes * 30 - first : 0))
echo "session_rss_kib_at_half $(rss)"
wait "$watch" || true
echo "session_rss_kib_at_end $(rss)"
echo "session_commands_served $("$cli" --json session status | node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>console.log(JSON.parse(t).commands_served))')"
