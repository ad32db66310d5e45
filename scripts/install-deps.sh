#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already installed.
#
#   scripts/install-deps.sh [--bench]
#
# --bench adds what the side-by-side benchmarks need (Node.js and npm for the
# other TWS client library, GNU time for peak memory).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libcurl4-openssl-dev
  libboost1.81-dev libssl-dev openssl
  nlohmann-json3-dev libsimdjson-dev
  libtomlplusplus-dev
  libcli11-dev
  libfmt-dev
  libhowardhinnant-date-dev tzdata
  libicu-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  # the kernel-keyring credential store; keyctl seeds it in the tests
  libkeyutils-dev keyutils
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix
  clang libclang-rt-14-dev
  curl
  # tests: the completion scripts load and complete in each shell
  zsh fish
  # the .deb: CPack's dpkg-shlibdeps and ELF detection, lintian to check it;
  # the man page rendered with its warnings
  dpkg-dev file lintian man-db groff-base
)

if [ "${1:-}" = "--bench" ]; then
  packages+=(time)
  # A Node.js already on the machine (from Debian or elsewhere) will do.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
