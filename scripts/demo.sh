#!/usr/bin/env bash
# Builds corvane-cli and shows its command line. (The simulator-backed demo
# replaces this once corvane-sim lands.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default -DCORVANE_WITH_SIM=OFF >/dev/null
cmake --build --preset default --target corvane-cli
build/default/cli/corvane-cli --help
