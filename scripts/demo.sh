#!/usr/bin/env bash
# The demo: installs what the build needs, builds corvane-cli and corvane-sim,
# starts the simulated trading platform and TWS gateway with
# sim/scenarios/demo.json on loopback, and runs corvane-cli against both back
# ends with a throw-away configuration
# directory and a private Secret Service (so the user's own keyring and
# configuration are never touched). Everything it starts is stopped again.
#
# Usage: scripts/demo.sh
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build="$root/build/default"

if [ "${CORVANE_DEMO_INNER:-}" != "1" ]; then
  set -e
  scripts/install-deps.sh
  cmake --preset default
  cmake --build --preset default --target corvane-cli corvane-sim
  set +e
  # The rest runs inside a private D-Bus session with an unlocked keyring.
  export CORVANE_DEMO_INNER=1
  exec scripts/with-keyring.sh "$0" "$@"
fi

scenario="$root/sim/scenarios/demo.json"
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$build/sim/corvane-sim" --scenario "$scenario" --tws 127.0.0.1:0 >"$work/sim.out" \
  2>"$work/sim.err" &
sim_pid=$!

# The simulator prints its base URL as the first line once it listens, then
# "tws HOST:PORT" of its TWS gateway.
url=""
tws=""
for _ in $(seq 1 100); do
  url=$(head -n 1 "$work/sim.out" 2>/dev/null)
  tws=$(sed -n 's/^tws //p' "$work/sim.out" 2>/dev/null)
  [ -n "$url" ] && [ -n "$tws" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: corvane-sim did not start:" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "demo: corvane-sim did not report its address" >&2
  exit 1
fi
echo "== corvane-sim is serving the demo platform at $url and a TWS gateway at $tws"

# The login of the demo scenario, written in plain text the way a new user
# would; corvane-cli moves it into the Secret Service on first start.
json_string() {
  sed -n "s/.*\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" "$scenario" | head -n 1
}
username=$(json_string username)
password=$(json_string password)

export APPDATA="$work/appdata"
mkdir -p "$APPDATA/corvane"
config="$APPDATA/corvane/config.toml"
cat >"$config" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "$url"
gateway_address = "$tws"
username = "$username"
password = "$password"

[account]
allow_live = false
TOML
echo "== wrote $config"

cli="$build/cli/corvane-cli"
run() {
  echo
  echo "\$ corvane-cli $*"
  "$cli" "$@" 2>&1
  echo "(exit status $?)"
}
for command in status positions orders accounts; do
  run "$command"
done
run lookup aapl gme

# Short locates: the destinations and requests of the platform, a quote that
# arrives a moment after the request (the simulator's first new locate is
# 51001), and accepting it.
run locate destinations
run locate list
run locate request gme 100
run locate accept 51001

# The order history of a week that spans the start of daylight saving, in
# the three forms (each waits 15 s for the platform's pushes).
for form in table csv json; do
  run order-history --from 2025-03-06 --to 2025-03-11 --output "$form"
done

# The same views from the Interactive Brokers back end (the simulator's TWS
# gateway), and a symbol lookup there.
for command in status positions orders accounts "lookup AAPL"; do
  echo
  echo "\$ corvane-cli -b ibkr $command"
  # shellcheck disable=SC2086 # the lookup's symbol is its own word
  "$cli" -b ibkr $command 2>&1
  echo "(exit status $?)"
done

echo
if grep -q '^password' "$config"; then
  echo "== the password is still in $config"
else
  echo "== the credentials moved from $config into the (private) Secret Service;"
  stored_user=$(secret-tool lookup service corvane username username 2>/dev/null)
  echo "   stored user name: ${stored_user:-<not found>} (the password is not shown)"
fi
