#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# hardening-check over ELF files: position-independent, stack protector, fortified functions,
# full RELRO and, on x86-64, control-flow protection (CET's indirect branch tracking and shadow
# stack, from -fcf-protection=full). 32-bit ARM has no such protection, and arm64's (branch
# target identification and pointer authentication, from -mbranch-protection=standard) is not
# among what hardening-check reads, so it is asked for on x86 only; and there only where the C
# library's start files (crti.o and the like, linked into every program and library) are marked
# for CET themselves: the linker marks a file only when all its objects are, and Debian 12's
# are not, so there no file can show it, however its own code was compiled. (Stack clash
# protection shows only in functions with frames above a page; "unknown" is no failure.)
# Prints the report of every file that fails, or of every file with -v. Skips (77) without
# hardening-check (devscripts).
#   tests/packaging/hardening.sh [-v] ELF_FILE...
set -euo pipefail
verbose=0
[ "${1:-}" = -v ] && { verbose=1; shift; }
[ $# -gt 0 ] || { echo "usage: hardening.sh [-v] ELF_FILE..." >&2; exit 2; }
command -v hardening-check >/dev/null || { echo "no hardening-check (package devscripts)"; exit 77; }

# Whether the build machine's C library start files carry the CET marking.
start_files_cet() {
  local crti
  crti=$("${CC:-cc}" -print-file-name=crti.o 2>/dev/null) &&
    LC_ALL=C readelf -n "$crti" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'
}
x86_cet=""  # unknown yet; then "yes" or "no"

status=0
for f in "$@"; do
  options=()
  case $(LC_ALL=C readelf -h "$f" | sed -n 's/^ *Machine: *//p') in
    *X86-64* | *80386*)
      if [ -z "$x86_cet" ]; then
        x86_cet=no
        start_files_cet && x86_cet=yes
        [ $x86_cet = yes ] || [ $verbose = 0 ] ||
          echo "control-flow protection not asked for: the C library's start files are not marked for CET"
      fi
      [ $x86_cet = yes ] || options+=(--nocfprotection) ;;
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
