#!/usr/bin/env bash
# `corvane-cli -b ibkr status` against corvane-sim's TWS gateway, beside the
# same reads (managed accounts, positions, account summary, open orders) made
# by the @stoqey/ib library on Node.js against the same gateway, in one run.
# Prints the median wall time and peak memory of each and their ratios.
#
#   scripts/install-deps.sh --bench     # once: Node.js, npm, GNU time
#   bench/ibkr_status_vs_node.sh [BUILD_DIR] [RUNS]
#
# The library is installed from the npm registry into BUILD_DIR/bench-node.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-9}
library_version=1.6.10

for tool in node npm /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --bench" >&2; exit 2; }
done

node_dir="$build/bench-node"
if [ ! -f "$node_dir/node_modules/@stoqey/ib/package.json" ]; then
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --silent "@stoqey/ib@$library_version"
fi
cp "$root/bench/node/ibkr_reads.js" "$node_dir/"

work=$(mktemp -d)
"$build/sim/corvane-sim" --scenario "$root/sim/scenarios/demo.json" --tws 127.0.0.1:0 \
  >"$work/sim.out" 2>/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
tws=""
for _ in $(seq 1 100); do
  tws=$(sed -n 's/^tws //p' "$work/sim.out")
  [ -n "$tws" ] && break
  sleep 0.1
done
[ -n "$tws" ] || { echo "corvane-sim did not start" >&2; exit 1; }
printf '[broker]\nbase_url = "http://127.0.0.1:1/"\ngateway_address = "%s"\n' "$tws" \
  >"$work/config.toml"

# One run: "<milliseconds> <peak KiB>", or a failure. GNU time's own wall
# clock counts in hundredths, too coarse here.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(cat "$work/time")"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/ours"
: >"$work/theirs"
client_id=3000
for i in $(seq 1 "$runs"); do
  measure "$build/cli/corvane-cli" -c "$work/config.toml" -b ibkr status >>"$work/ours"
  client_id=$((client_id + 1))
  measure node "$node_dir/ibkr_reads.js" "$tws" "$client_id" >>"$work/theirs"
done

ours_ms=$(cut -d' ' -f1 "$work/ours" | median)
ours_kb=$(cut -d' ' -f2 "$work/ours" | median)
theirs_ms=$(cut -d' ' -f1 "$work/theirs" | median)
theirs_kb=$(cut -d' ' -f2 "$work/theirs" | median)
echo "corvane-cli -b ibkr status: ${ours_ms} ms wall, ${ours_kb} KiB peak (median of $runs)"
echo "@stoqey/ib $library_version same reads: ${theirs_ms} ms wall, ${theirs_kb} KiB peak (median of $runs)"
awk -v a="$theirs_ms" -v b="$ours_ms" -v c="$theirs_kb" -v d="$ours_kb" 'BEGIN {
  printf "ratio: %.1fx faster, %.1fx less memory\n", a / (b > 0 ? b : 1), c / d }'
