#!/usr/bin/env bash
# Every performance figure beside its peer or floor, in one run:
#   start-up     corvane-cli --version        vs a C++ program that only prints a line
#   status       corvane-cli status (DXtrade, against corvane-sim), beyond its fixed waits,
#                with the Secret Service and with the kernel keyring store
#   push         QUOTE and ORDERS frames through the dispatch path vs Node's JSON.parse + walk
#   TWS decode   OPEN_ORDER vs POSITION (the cheap message of the same decoder)
#   IBKR         corvane-cli -b ibkr status vs the same reads through @stoqey/ib
#   watch        watch quotes --json against the simulator's fastest feed on both back
#                ends: lines a second, memory 10 s and 60 s in, a quote's way to its line
#   session      status through a warm session vs on its own connection, a locate
#                answer after its quote, the session's memory under 10 minutes of quotes
#
#   scripts/install-deps.sh --bench     # once: Node.js, npm, GNU time
#   bench/compare.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds a RelWithDebInfo build with the benchmarks (default: build/default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-21}

for tool in node npm /usr/bin/time g++; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --bench" >&2; exit 2; }
done
for file in cli/corvane-cli sim/corvane-sim bench/push_dispatch_bench bench/tws_decode_bench bench/line_meter bench/spawn_time; do
  [ -x "$build/$file" ] || { echo "missing $build/$file: build the benchmarks first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_kib() { /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1 || true; cat "$work/peak"; }

# Start-up is a few milliseconds: a fork of this (large) shell per run would
# weigh as much as the program, so a small timer (bench/spawn_time.cpp)
# spawns each run itself and prints the median wall time of RUNS runs,
# output discarded.
median_of() { "$build/bench/spawn_time" "$@"; }  # median_of RUNS program args...: median wall ms

rows=()
row() { rows+=("$(printf '%-36s %14s %14s %9s   %s' "$1" "$2" "$3" "$4" "$5")"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# --- start-up -------------------------------------------------------------
printf '#include <cstdio>\n#include <string>\nint main() { std::string s = "hello"; std::puts(s.c_str()); }\n' \
  >"$work/floor.cpp"
g++ -O2 -o "$work/floor" "$work/floor.cpp"
cli="$build/cli/corvane-cli"
for _ in 1 2 3; do "$cli" --version >/dev/null; "$work/floor" >/dev/null; done  # warm the page cache
ours_ms=$(median_of $((runs * 5)) "$cli" --version)
floor_ms=$(median_of $((runs * 5)) "$work/floor")
ours_kb=$(for _ in 1 2 3 4 5; do peak_kib "$cli" --version; done | median)
floor_kb=$(for _ in 1 2 3 4 5; do peak_kib "$work/floor"; done | median)
row "corvane-cli --version: wall" "${ours_ms} ms" "${floor_ms} ms" "$(ratio "$ours_ms" "$floor_ms")" "goal <= 5 ms"
row "corvane-cli --version: peak" "$(mib "$ours_kb")" "$(mib "$floor_kb")" "$(ratio "$ours_kb" "$floor_kb")" "goal <= 6 MiB"

# --- DXtrade status -------------------------------------------------------
status_out=$("$root/bench/status_wall_time.sh" "$build" 7)
beyond=$(sed -n 's/^run [0-9]*: [0-9]* ms wall, \(-\{0,1\}[0-9]*\) ms without.*/\1/p' <<<"$status_out" | median)
status_kb=$(sed -n 's/^peak: \([0-9]*\) KiB$/\1/p' <<<"$status_out" | median)
row "corvane-cli status: beyond waits" "${beyond} ms" "-" "-" "goal <= 25 ms"
row "corvane-cli status: peak" "$(mib "$status_kb")" "-" "-" "goal <= 12 MiB"
# The same with the kernel keyring: no D-Bus, no GLib, no Secret Service.
keyring_out=$("$root/bench/status_wall_time.sh" "$build" 7 kernel-keyring)
keyring_beyond=$(sed -n 's/^run [0-9]*: [0-9]* ms wall, \(-\{0,1\}[0-9]*\) ms without.*/\1/p' <<<"$keyring_out" | median)
row "status, kernel-keyring: beyond waits" "${keyring_beyond} ms" "${beyond} ms" "-" "goal <= 35 ms (other: secret-service)"

# --- push dispatch --------------------------------------------------------
"$build/bench/push_dispatch_bench" --benchmark_filter='BM_(Quote|Order)Frames/20|ParseOnly' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/push.json" 2>/dev/null
counter() {  # counter FILE BENCHMARK_NAME COUNTER: the median's counter
  node -e '
    const [file, name, key] = process.argv.slice(1);
    const b = JSON.parse(require("fs").readFileSync(file, "utf8")).benchmarks
      .find((x) => x.run_name === name && x.aggregate_name === "median");
    console.log(b ? Math.round(b[key]) : 0);' "$1" "$2" "$3"
}
quote=$(counter "$work/push.json" BM_QuoteFrames/20 msgs/s)
orders=$(counter "$work/push.json" BM_OrderFrames/20 msgs/s)
quote_floor=$(counter "$work/push.json" BM_QuoteSimdjsonParseOnly msgs/s)
orders_floor=$(counter "$work/push.json" BM_OrderSimdjsonParseOnly msgs/s)
quote_nlohmann=$(counter "$work/push.json" BM_QuoteParseOnly msgs/s)
orders_nlohmann=$(counter "$work/push.json" BM_OrderParseOnly msgs/s)
"$build/bench/push_dispatch_bench" --print-frames >"$work/frames"
node "$root/bench/node/push_dispatch.js" "$work/frames" >"$work/node_push"
node_quote=$(sed -n 's/^quote_msgs_per_s //p' "$work/node_push")
node_orders=$(sed -n 's/^orders_msgs_per_s //p' "$work/node_push")
row "push dispatch QUOTE: msgs/s" "$quote" "$node_quote" "$(ratio "$quote" "$node_quote")" "goal >= 1000000 and >= 1.5x Node"
row "push dispatch QUOTE: parser floor" "$quote" "$quote_floor" "$(ratio "$quote" "$quote_floor")" "(simdjson's own parse of the same messages)"
row "push dispatch QUOTE: usual parser" "$quote" "$quote_nlohmann" "$(ratio "$quote" "$quote_nlohmann")" "(nlohmann's own parse, which other pushes go through)"
row "push dispatch ORDERS: msgs/s" "$orders" "$node_orders" "$(ratio "$orders" "$node_orders")" "goal >= 250000"
row "push dispatch ORDERS: parser floor" "$orders" "$orders_floor" "$(ratio "$orders" "$orders_floor")" "(simdjson's own parse of the same messages)"
row "push dispatch ORDERS: usual parser" "$orders" "$orders_nlohmann" "$(ratio "$orders" "$orders_nlohmann")" "(nlohmann's own parse, which other pushes go through)"

# --- TWS decoding ---------------------------------------------------------
"$build/bench/tws_decode_bench" --benchmark_filter='BM_Decode(OpenOrder|Position)$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/tws.json" 2>/dev/null
open_order=$(counter "$work/tws.json" BM_DecodeOpenOrder items_per_second)
position=$(counter "$work/tws.json" BM_DecodePosition items_per_second)
row "TWS decode OPEN_ORDER: msgs/s" "$open_order" "$position" "$(ratio "$open_order" "$position")" "goal >= 1000000 (peer: POSITION)"

# --- Interactive Brokers side by side -------------------------------------
ibkr_out=$("$root/bench/ibkr_status_vs_node.sh" "$build" "$runs")
ours_line=$(grep '^corvane-cli' <<<"$ibkr_out")
theirs_line=$(grep '^@stoqey' <<<"$ibkr_out")
ibkr_ms=$(sed -n 's/.*: \([0-9]*\) ms wall.*/\1/p' <<<"$ours_line")
ibkr_kb=$(sed -n 's/.* \([0-9]*\) KiB peak.*/\1/p' <<<"$ours_line")
node_ms=$(sed -n 's/.*: \([0-9]*\) ms wall.*/\1/p' <<<"$theirs_line")
node_kb=$(sed -n 's/.* \([0-9]*\) KiB peak.*/\1/p' <<<"$theirs_line")
row "-b ibkr status: wall" "${ibkr_ms} ms" "${node_ms} ms" "$(ratio "$node_ms" "$ibkr_ms")" "goal: peer/ours >= 10x"
row "-b ibkr status: peak" "$(mib "$ibkr_kb")" "$(mib "$node_kb")" "$(ratio "$node_kb" "$ibkr_kb")" "goal: peer/ours >= 3x"

# --- watch against the simulator's feed -----------------------------------
feed_out=$("$root/bench/watch_feed.sh" "$build" 65)
feed() { sed -n "s/^$1 $2 //p" <<<"$feed_out"; }
for backend in dxtrade ibkr; do
  unit=quotes
  [ "$backend" = ibkr ] && unit=ticks
  rate=$(feed "$backend" "fastest lines_per_s")
  rss10=$(feed "$backend" "fastest rss_kib_at 10")
  rss60=$(feed "$backend" "fastest rss_kib_at 60")
  row "watch quotes --json, $backend: $unit/s" "$rate" "-" "-" "goal >= 500000 (the fastest feed)"
  row "watch, $backend: RSS at 60 s vs 10 s" "$(mib "$rss60")" "$(mib "$rss10")" "$(ratio "$rss60" "$rss10")" "goal: within 10 %"
  row "watch, $backend: quote to line, p99" "$(feed "$backend" "steady late_us_p99") us" \
    "$(feed "$backend" "steady late_us_p50") us" "-" "goal < 1000 us (other: p50; at 100000/s)"
done

# --- warm session ---------------------------------------------------------
session_out=$("$root/bench/session.sh" "$build" 10 "$runs")
session() { sed -n "s/^$1 //p" <<<"$session_out"; }
warm=$(session status_warm_ms)
cold=$(session status_cold_ms)
row "status through a session: wall" "${warm} ms" "${cold} ms" "$(ratio "$cold" "$warm")" "goal <= 10 ms and cold/warm >= 500x"
row "status through a session: loads" "$(session client_loads_dxtrade) libs" "-" "-" "goal: 0 (neither libcurl nor the DXtrade module)"
row "locate request: quote to answer" "$(session locate_after_quote_ms) ms" "-" "-" "goal <= 5 ms (upper bound)"
row "session RSS after 10 min of quotes" "$(mib "$(session session_rss_kib_at_end)")" \
  "$(mib "$(session session_rss_kib_at_1m)")" "$(ratio "$(session session_rss_kib_at_end)" "$(session session_rss_kib_at_1m)")" \
  "goal <= 30 MiB and not growing (other: at 1 min; at 5 min: $(mib "$(session session_rss_kib_at_half)"))"

printf '%-36s %14s %14s %9s   %s\n' "what" "corvane" "peer/floor" "ratio" "goal"
printf '%s\n' "${rows[@]}"
