#!/usr/bin/env bash
# Wall time of `corvane-cli status` against corvane-sim, and the same minus the
# fixed waits the connection sequence makes on purpose (3 s synchronisation
# tail, 2 s settle after the account switch, 2 s drain; the demo scenario
# already holds the stock-route setting, so no 0.5 s settings settle).
# STORE is the [credentials] store to read the credentials from (default
# secret-service, moved there from the file as on a first run); any other
# keeping store gets them through `corvane-cli login --password-stdin` and
# loses them again through `logout` at the end.
# Usage: bench/status_wall_time.sh [BUILD_DIR] [RUNS] [STORE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-5}
store=${3:-secret-service}

if [ "${CORVANE_BENCH_INNER:-}" != "1" ]; then
  export CORVANE_BENCH_INNER=1
  exec "$root/scripts/with-keyring.sh" "$0" "$build" "$runs" "$store"
fi

work=$(mktemp -d)
"$build/sim/corvane-sim" --scenario "$root/sim/scenarios/demo.json" >"$work/sim.out" 2>/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
url=$(head -n 1 "$work/sim.out")

export APPDATA="$work/appdata"
mkdir -p "$APPDATA/corvane"
user=$(sed -n 's/.*"username": *"\([^"]*\)".*/\1/p' "$root/sim/scenarios/demo.json" | head -n 1)
pass=$(sed -n 's/.*"password": *"\([^"]*\)".*/\1/p' "$root/sim/scenarios/demo.json" | head -n 1)
if [ "$store" = secret-service ]; then
  printf '[broker]\nbase_url = "%s"\nusername = "%s"\npassword = "%s"\n' "$url" "$user" "$pass" \
    >"$APPDATA/corvane/config.toml"
else
  printf '[broker]\nbase_url = "%s"\n\n[credentials]\nstore = "%s"\n' "$url" "$store" \
    >"$APPDATA/corvane/config.toml"
  printf '%s\n' "$pass" | "$build/cli/corvane-cli" -q login --username "$user" --password-stdin >/dev/null
  trap '"$build/cli/corvane-cli" -q logout >/dev/null; kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
fi

fixed_ms=7000
total=0
for i in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  "$build/cli/corvane-cli" status >/dev/null 2>&1
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  total=$(( total + ms ))
  echo "run $i: ${ms} ms wall, $(( ms - fixed_ms )) ms without the fixed waits"
  # Peak memory in a run of its own, so GNU time's start-up stays out of the wall time.
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$work/peak" "$build/cli/corvane-cli" status >/dev/null 2>&1
    echo "peak: $(cat "$work/peak") KiB"
  fi
done
avg=$(( total / runs ))
echo "average: ${avg} ms wall, $(( avg - fixed_ms )) ms without the fixed waits"
