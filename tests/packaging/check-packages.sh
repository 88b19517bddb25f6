#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the project's Debian packages in a folder:
#  - every ELF file they install is hardened (hardening.sh: PIE, stack protector, fortified
#    functions, full RELRO, and control-flow protection on x86-64); the report of the panel's
#    program is printed;
#  - lintian finds no error and no warning (warnings that stay are overridden, with a reason,
#    in packaging/lintian/<package>).
#
#   tests/packaging/check-packages.sh <folder with *.deb>
#
# Installs lintian and devscripts (hardening-check) when they are missing (scripts/deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: check-packages.sh <folder with .deb files>}

"$here/../../scripts/deps.sh" packaging

shopt -s nullglob
debs=("$dir"/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  echo "no .deb files in $dir" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
elves=0
for deb in "${debs[@]}"; do
  root="$tmp/$(basename "$deb" .deb)"
  dpkg-deb -x "$deb" "$root"
  while IFS= read -r -d '' f; do
    [ "$(head -c4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    elves=$((elves + 1))
    verbose=()
    [ "$(basename "$f")" != alarmpanel ] || verbose=(-v)
    "$here/hardening.sh" "${verbose[@]}" "$f" || { echo "in $(basename "$deb")" >&2; status=1; }
  done < <(find "$root" -type f -print0)
done
echo "hardening-check: $elves ELF files in ${#debs[@]} packages"

if ! lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}"; then
  echo "lintian: errors or warnings in the packages of $dir" >&2
  status=1
fi
exit $status
