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

# shellcheck source=scripts/sim.sh
. "$root/scripts/sim.sh"
scenario="$root/sim/scenarios/demo.json"
work=$(mktemp -d)
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! sim_start "$build/sim/corvane-sim" "$scenario" "$work"; then
  echo "demo: corvane-sim did not start" >&2
  exit 1
fi
echo "== corvane-sim is serving the demo platform at $sim_url and a TWS gateway at $sim_tws"

# The login of the demo scenario, written in plain text the way a new user
# would; corvane-cli moves it into the Secret Service on first start.
username=$(scenario_string "$scenario" username)
password=$(scenario_string "$scenario" password)

export APPDATA="$work/appdata"
mkdir -p "$APPDATA/corvane"
config="$APPDATA/corvane/config.toml"
cat >"$config" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "$sim_url"
gateway_address = "$sim_tws"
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

# Trading: an order previewed (nothing sent), then sent without the
# question (a script has no terminal to answer it), and cancelled once the
# platform reports it working; a market sale that fills.
run order buy AAPL 10 --limit 150 --dry-run
echo
echo "\$ corvane-cli order buy AAPL 10 --limit 150 --execute"
status=0
sent=$("$cli" order buy AAPL 10 --limit 150 --execute 2>&1) || status=$?
echo "$sent"
echo "(exit status $status)"
order_id=$(sed -n 's/^Order \([0-9]*\) WORKING$/\1/p' <<<"$sent")
[ -n "$order_id" ] && run order cancel "$order_id"
run order sell AAPL 5 --execute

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
