#!/bin/sh
# SPDX-License-Identifier: MIT
# The alarmpanel package's maintainer scripts, run against stand-ins of deb-systemd-helper,
# deb-systemd-invoke and systemctl that log their calls: installing neither enables nor starts
# the service, removing disables it and keeps the stored number, purging forgets both.
#   tests/packaging/maintscripts.sh <folder of the maintainer scripts>
set -eu
scripts=${1:?usage: maintscripts.sh <folder>}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/log"\n' "$tool" "$dir" >"$dir/$tool"
  chmod +x "$dir/$tool"
done
log() { cat "$dir/log" 2>/dev/null || true; }
fail() { echo "$1"; echo "calls:"; log; exit 1; }

PATH="$dir:$PATH" sh "$scripts/postinst" configure ""
log | grep -q "deb-systemd-helper update-state alarmpanel.service" || fail "postinst: unit state not recorded"
log | grep -Eq " (enable|start|restart|try-restart)( |$)" && fail "postinst enabled or started the service"
: >"$dir/log"

PATH="$dir:$PATH" sh "$scripts/prerm" upgrade 1.0.0-2
log | grep -Eq "(stop|disable)" && fail "prerm stopped or disabled the service on upgrade"
PATH="$dir:$PATH" sh "$scripts/prerm" remove
log | grep -q "deb-systemd-helper disable alarmpanel.service" || fail "prerm remove: service not disabled"
: >"$dir/log"

mkdir -p "$dir/var/lib/private/alarmpanel/alarmpanel"
echo "phone=13800138000" >"$dir/var/lib/private/alarmpanel/alarmpanel/alarmpanel.conf"
DPKG_ROOT=$dir PATH="$dir:$PATH" sh "$scripts/postrm" remove
[ -e "$dir/var/lib/private/alarmpanel/alarmpanel/alarmpanel.conf" ] || fail "postrm remove deleted the stored number"
DPKG_ROOT=$dir PATH="$dir:$PATH" sh "$scripts/postrm" purge
log | grep -q "deb-systemd-helper purge alarmpanel.service" || fail "postrm purge: service not forgotten"
[ ! -e "$dir/var/lib/private/alarmpanel" ] || fail "postrm purge kept the state directory"
echo "maintainer scripts: no start or enable on install, disable on remove, purge on purge"
