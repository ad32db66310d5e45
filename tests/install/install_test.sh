#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and runs what was
# installed from there, the way a user gets it: the programs against the
# simulator on both back ends (the DXtrade module from lib/corvane/), the
# manual pages through man, the bash completion through bash.
#
#   tests/install/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2

# shellcheck source=scripts/sim.sh
. "$source/scripts/sim.sh"
work=$(mktemp -d)
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
prefix=$work/stage/usr
while read -r file; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done <"$source/tests/install/installed-files.txt"
cli=$prefix/bin/corvane-cli

# The installed program is the built one.
want=$("$build/cli/corvane-cli" --version)
got=$("$cli" --version) || fail "--version exited with $?"
[ "$got" = "$want" ] || fail "--version printed '$got', not '$want'"

scenario=$source/sim/scenarios/demo.json
if ! sim_start "$prefix/bin/corvane-sim" "$scenario" "$work"; then
  echo "FAIL: the installed corvane-sim did not start" >&2
  exit 1
fi

# The file store needs no D-Bus: nothing here may reach a keyring.
printf '%s\n' "$(scenario_string "$scenario" password)" >"$work/password"
chmod 600 "$work/password"
config=$work/config.toml
cat >"$config" <<TOML
[broker]
base_url = "$sim_url"
gateway_address = "$sim_tws"

[credentials]
store = "file"
username = "$(scenario_string "$scenario" username)"
password_file = "$work/password"

[timings]
sync_tail_ms = 300
switch_settle_ms = 100
drain_ms = 200
drain_read_ms = 50
settings_settle_ms = 50
TOML
run_cli() {
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY APPDATA="$work/appdata" "$@"
}

# Each back end's status; the DXtrade one loads the module from lib/corvane/.
for broker in ibkr dxtrade; do
  if ! run_cli "$cli" -c "$config" -b "$broker" -q status >"$work/out" 2>"$work/err"; then
    fail "-b $broker status exited with $?: $(cat "$work/err")"
  elif ! [ -s "$work/out" ]; then
    fail "-b $broker status printed nothing"
  fi
done
grep -q "DX-7731042" "$work/out" || fail "DXtrade status names no account: $(cat "$work/out")"

# A copy of the program with no modules beside it or in its own ../lib/corvane
# finds none, whatever the search path or the working directory offer.
mkdir -p "$work/copy/bin"
cp "$cli" "$work/copy/bin/"
if (cd "$prefix/lib/corvane" &&
  run_cli env LD_LIBRARY_PATH="$prefix/lib/corvane" "$work/copy/bin/corvane-cli" -c "$config" \
    status >"$work/out" 2>"$work/err"); then
  fail "a copy without modules ran a DXtrade status"
fi
grep -q "The DXtrade back end could not be loaded: " "$work/err" ||
  fail "a copy without modules: $(cat "$work/err")"

# The pages render without a warning and tell what the programs take.
for page in corvane-cli corvane-sim; do
  file=$prefix/share/man/man1/$page.1.gz
  warnings=$(LC_ALL=C MANWIDTH=80 man -l --warnings "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
sim_page=$(LC_ALL=C MANWIDTH=80 man -l "$prefix/share/man/man1/corvane-sim.1.gz" 2>/dev/null)
for option in $("$prefix/bin/corvane-sim" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$sim_page" || fail "corvane-sim.1 does not tell $option"
done

# The installed bash completion, as bash calls it: the words before the
# cursor, the word at it, what it offers.
completion=$prefix/share/bash-completion/completions/corvane-cli
while IFS='|' read -r before current want; do
  # shellcheck disable=SC2086 # the words before the cursor are words
  got=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
    _corvane_cli; echo "${COMPREPLY[*]}"' _ "$completion" corvane-cli $before "$current")
  [ "$got" = "$want" ] || fail "bash completion of '$before $current': '$got', not '$want'"
done <<'CASES'
|loc|locate
locate|re|request
-b||dxtrade ibkr
order-history|--out|--output
order-history -o|j|json
CASES
# The other shells' scripts at least parse.
zsh -n "$prefix/share/zsh/site-functions/_corvane-cli" || fail "zsh: the script does not parse"
fish --no-execute "$prefix/share/fish/vendor_completions.d/corvane-cli.fish" ||
  fail "fish: the script does not parse"

[ "$failures" -eq 0 ] || exit 1
echo "install test: passed"
