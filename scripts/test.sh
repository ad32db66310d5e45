#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test suite: the normal
# build (warnings as errors), the Windows cross-compile check, and the
# AddressSanitizer+UBSan and ThreadSanitizer builds.
# Set CORVANE_SKIP_SANITIZERS=1 to run only the normal build's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs"
}

run_suite ci

echo "=== windows: cross-compile check"
scripts/check-windows.sh

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1
  run_suite asan
  run_suite tsan
fi
echo "=== all test suites passed"
