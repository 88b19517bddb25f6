#!/bin/sh
# SPDX-License-Identifier: MIT
# systemd-analyze security rates the unit file's sandbox; fails above 4.9 ("OK" or better
# passes). Skips (77) where systemd-analyze cannot rate a unit file offline (before systemd 250).
set -eu
unit=${1:?usage: unit-security.sh <unit file>}
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze"; exit 77; }
systemd-analyze security --help 2>/dev/null | grep -q -- --offline || { echo "systemd-analyze security has no --offline"; exit 77; }
# A copy named like the unit, in a folder of its own (systemd-analyze reads the name).
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$unit" "$dir/"
cd "$dir"
out=$(systemd-analyze security --offline=true --threshold=49 "./$(basename "$unit")" 2>&1) && rc=0 || rc=$?
echo "$out" | tail -n 1
if [ "$rc" -ne 0 ]; then
  echo "$out"
  exit 1
fi
