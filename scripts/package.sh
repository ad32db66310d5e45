#!/usr/bin/env bash
# Builds the Debian package from the ci build tree (RelWithDebInfo, warnings
# as errors; CPack strips the binaries), building only what the package
# holds. Prints the path of the .deb as its last line.
#
#   scripts/package.sh        then: sudo apt-get install ./build/ci/package/corvane-cli_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs" --target corvane-cli corvane-dxtrade corvane-secret-service \
  corvane-sim corvane-cli-docs corvane-sim-docs corvane-debian-changelog
rm -f build/ci/package/corvane-cli_*.deb
cpack --preset deb >/dev/null
ls build/ci/package/corvane-cli_*.deb
