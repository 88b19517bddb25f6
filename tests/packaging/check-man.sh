#!/bin/sh
# SPDX-License-Identifier: MIT
# Formats each manual page with man --warnings (groff -ww where man-db is missing) and fails
# on any warning.
#   tests/packaging/check-man.sh PAGE...
set -eu
[ $# -gt 0 ] || { echo "usage: check-man.sh PAGE..." >&2; exit 2; }
"$(dirname "$0")/../../scripts/deps.sh" man-db >&2
status=0
for page in "$@"; do
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || true
  else
    warnings=$(zcat -f "$page" | groff -ww -man -Tutf8 -z 2>&1) || true
  fi
  if [ -n "$warnings" ]; then
    echo "$page:" >&2
    echo "$warnings" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "$# manual pages without warnings"
exit $status
