#!/usr/bin/env bash
# Builds every fuzz target (GCC instrumentation, clang's libFuzzer runtime,
# ASan+UBSan) and runs each for SECONDS (default 60), seeded from tests/data.
# Run scripts/install-deps.sh first on a fresh machine.
#
#   scripts/fuzz.sh [SECONDS]
#
# The growing corpora stay in build/fuzz/corpus/<target> between runs; a
# crashing input is written to build/fuzz/artifacts/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# target | dictionary | largest input | seed directories
targets=(
  "push_frame_fuzz|fuzz/json.dict|262144|tests/data/push tests/data"
  "apply_event_fuzz|fuzz/json.dict|262144|tests/data/push"
  "fast_dispatch_fuzz|fuzz/json.dict|262144|tests/data/push"
  "login_answer_fuzz|fuzz/json.dict|262144|fuzz/seeds/login"
  "config_roundtrip_fuzz|fuzz/toml.dict|16384|fuzz/seeds/config"
  "tws_decoder_fuzz||65536|tests/data/tws"
  "url_fuzz||4096|fuzz/seeds/url"
)

echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
names=()
for entry in "${targets[@]}"; do names+=("${entry%%|*}"); done
cmake --build --preset fuzz -j "$jobs" --target "${names[@]}"

mkdir -p build/fuzz/artifacts
status=0
for entry in "${targets[@]}"; do
  IFS='|' read -r name dict max_len seeds <<<"$entry"
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name-")
  [ -n "$dict" ] && args+=(-dict="$dict")
  seed_dirs=()
  for d in $seeds; do [ -d "$d" ] && seed_dirs+=("$d"); done
  echo "=== fuzz: $name for ${seconds}s"
  if ! "build/fuzz/fuzz/$name" "${args[@]}" "$corpus" "${seed_dirs[@]}" \
      >"build/fuzz/$name.log" 2>&1; then
    echo "!!! $name failed; see build/fuzz/$name.log and build/fuzz/artifacts/"
    tail -n 40 "build/fuzz/$name.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "build/fuzz/$name.log" |
    sed "s/^/    $name /" || true
done
exit $status
