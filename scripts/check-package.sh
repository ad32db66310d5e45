#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it: it holds
# every installed file, lintian finds no error, and apt could install it
# here (a simulation: nothing is installed).
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(scripts/package.sh | tail -n 1)
echo "package: $deb"
contents=$(dpkg-deb --contents "$deb")
status=0
# The same files a plain install holds, and Debian's changelog.
while read -r file; do
  if ! grep -q " \./usr/$file\$" <<<"$contents"; then
    echo "package: missing /usr/$file" >&2
    status=1
  fi
done < <(cat tests/install/installed-files.txt; echo share/doc/corvane-cli/changelog.Debian.gz)
# Errors fail; warnings are shown.
if ! lintian --fail-on error "$deb"; then
  echo "package: lintian found errors" >&2
  status=1
fi
if ! apt-get install --simulate -qq "./$deb" >/dev/null; then
  echo "package: apt-get cannot install it" >&2
  status=1
fi
exit $status
