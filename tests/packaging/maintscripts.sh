#!/bin/sh
# SPDX-License-Identifier: MIT
# A package's maintainer scripts, run against stand-ins of deb-systemd-helper, deb-systemd-invoke
# and systemctl that log their calls: installing neither enables nor starts a service, an
# upgrade neither stops nor disables one, removing disables each and keeps what the services
# stored, purging forgets the services and deletes their state folders.
#   tests/packaging/maintscripts.sh <folder of the maintainer scripts> UNIT... -- STATE_DIR...
# STATE_DIR: a folder a service keeps its data in, relative to the root (var/lib/private/x).
set -eu
scripts=${1:?usage: maintscripts.sh <folder> UNIT... -- STATE_DIR...}
shift
units=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  units="$units $1"
  shift
done
[ $# -gt 0 ] && shift
[ -n "$units" ] || { echo "usage: maintscripts.sh <folder> UNIT... -- STATE_DIR..."; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/log"\n' "$tool" "$dir" >"$dir/$tool"
  chmod +x "$dir/$tool"
done
log() { cat "$dir/log" 2>/dev/null || true; }
fail() { echo "$1"; echo "calls:"; log; exit 1; }
run() { DPKG_ROOT=$dir/root PATH="$dir:$PATH" sh "$scripts/$1" "$2" "${3:-}"; }

run postinst configure ""
for unit in $units; do
  log | grep -q "deb-systemd-helper update-state $unit" || fail "postinst: state of $unit not recorded"
done
log | grep -Eq " (enable|start|restart|try-restart)( |$)" && fail "postinst enabled or started a service"
: >"$dir/log"

run prerm upgrade 1.0.0-2
log | grep -Eq "(stop|disable)" && fail "prerm stopped or disabled a service on upgrade"
run prerm remove
for unit in $units; do
  log | grep -q "deb-systemd-helper disable $unit" || fail "prerm remove: $unit not disabled"
done
: >"$dir/log"

for state in "$@"; do
  mkdir -p "$dir/root/$state"
  echo "phone=13800138000" >"$dir/root/$state/kept"
done
run postrm remove
for state in "$@"; do
  [ -e "$dir/root/$state/kept" ] || fail "postrm remove deleted /$state"
done
run postrm purge
for unit in $units; do
  log | grep -q "deb-systemd-helper purge $unit" || fail "postrm purge: $unit not forgotten"
done
for state in "$@"; do
  [ ! -e "$dir/root/$state" ] || fail "postrm purge kept /$state"
done
echo "maintainer scripts of$units: no start or enable on install, disable on remove, purge of" \
  "$# state folders on purge"
