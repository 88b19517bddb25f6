#!/bin/sh
# SPDX-License-Identifier: MIT
# The symbols file of a library package lists exactly the symbols the library exports: a new
# call needs its line (with the version that brings it), a removed one a new SONAME.
#   tests/packaging/symbols.sh <library file> <symbols file>
set -eu
lib=${1:?usage: symbols.sh <library> <symbols file>}
symbols=${2:?usage: symbols.sh <library> <symbols file>}
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sort)
listed=$(sed -n 's/^ \([^@ ]*\)@.*/\1/p' "$symbols" | sort)
if [ "$exported" != "$listed" ]; then
  echo "exported by $lib but not in $symbols, or the other way round:"
  printf '%s\n' "$exported" >"${TMPDIR:-/tmp}/symbols.$$.a"
  printf '%s\n' "$listed" >"${TMPDIR:-/tmp}/symbols.$$.b"
  diff "${TMPDIR:-/tmp}/symbols.$$.a" "${TMPDIR:-/tmp}/symbols.$$.b" || true
  rm -f "${TMPDIR:-/tmp}/symbols.$$.a" "${TMPDIR:-/tmp}/symbols.$$.b"
  exit 1
fi
echo "$(echo "$listed" | wc -l) symbols as listed"
