#!/usr/bin/env bash
# Compiles the Windows-only sources with the MinGW-w64 cross compiler
# (syntax only: there is no Windows to link or run on here).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++}

# Third-party headers the sources need, without the rest of /usr/include
# (the host's C library headers must not leak into a Windows build).
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
ln -s /usr/include/fmt "$shim/fmt"

status=0
while IFS= read -r src; do
  echo "mingw: ${src#"$root"/}"
  if ! "$cxx" -std=c++2b -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
      -DUNICODE -D_UNICODE -DFMT_HEADER_ONLY -I"$root" -isystem "$shim" "$src"; then
    status=1
  fi
done < <(find "$root/core" "$root/cli" -name '*_windows.cpp' | sort)
exit $status
