#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test suite: the normal
# build (warnings as errors) and its Debian package, the Windows
# cross-compile check, everything again under AddressSanitizer+UBSan, and the
# unit tests of the modules that run threads under ThreadSanitizer, and a few
# seconds of each fuzz target.
# Set CORVANE_SKIP_SANITIZERS=1 to run only the normal build's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# ccache (when present) may reuse objects built in another checkout: paths
# are made relative to it, and the working directory that -g records is left
# out of the hash (the debug info may then name the other checkout).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

run_suite() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs"
}

run_suite ci

# From the ci tree just built: only the package's own steps are new work.
echo "=== package: the .deb"
scripts/check-package.sh

echo "=== windows: cross-compile check"
scripts/check-windows.sh

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1
  run_suite asan

  # A whole third build would not fit CI's time on two cores; the threads all
  # live in these modules, and their tests drive them hard.
  tsan_tests=(corvane_util_tests corvane_model_tests corvane_cli_tests corvane_dxtrade_push_tests corvane_dxtrade_tests
    corvane_tws_tests corvane_ibkr_tests)
  echo "=== tsan: configure and build"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target "${tsan_tests[@]}"
  echo "=== tsan: tests"
  for t in "${tsan_tests[@]}"; do
    echo "--- $t"
    "build/tsan/tests/$t" --gtest_brief=1
  done

  # Seconds per target: enough to keep every fuzz target building and its
  # seeds passing; real fuzzing runs are scripts/fuzz.sh with a longer time.
  echo "=== fuzz: smoke"
  scripts/fuzz.sh 5
fi
echo "=== all test suites passed"
