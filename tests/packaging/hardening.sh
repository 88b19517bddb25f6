#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hardening-check over ELF files: position-independent, stack protector, fortified functions,
# full RELRO and, on x86-64, control-flow protection (CET's indirect branch tracking and shadow
# stack, from -fcf-protection=full). 32-bit ARM has no such protection, and arm64's (branch
# target identification and pointer authentication, from -mbranch-protection=standard) is not
# among what hardening-check reads, so it is asked for on x86 only. Prints the report of every
# file that fails, or of every file with -v. Skips (77) without hardening-check (devscripts).
#   tests/packaging/hardening.sh [-v] ELF_FILE...
set -euo pipefail
verbose=0
[ "${1:-}" = -v ] && { verbose=1; shift; }
[ $# -gt 0 ] || { echo "usage: hardening.sh [-v] ELF_FILE..." >&2; exit 2; }
command -v hardening-check >/dev/null || { echo "no hardening-check (package devscripts)"; exit 77; }

status=0
for f in "$@"; do
  options=()
  case $(LC_ALL=C readelf -h "$f" | sed -n 's/^ *Machine: *//p') in
    *X86-64* | *80386*) ;;
    *) options+=(--nocfprotection) ;;
  esac
  if out=$(hardening-check "${options[@]}" "$f" 2>&1); then
    [ $verbose = 0 ] || echo "$out"
  else
    echo "not hardened: $out" >&2
    status=1
  fi
done
exit $status
