#!/bin/sh
# SPDX-License-Identifier: MIT
# The command-line convention on every tool and simulator:
#   --version prints "<name> <version>", -h/--help prints help on stdout (status 0), an unknown
#   option is one line on stderr with a hint (status 2), a value given as --opt=value is taken.
#   tests/packaging/programs.sh VERSION NAME=PATH...
# The conditions are single-quoted and expanded by eval, in check:
# shellcheck disable=SC2016,SC2034
set -u
version=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
check() {  # what, condition
  if ! eval "$2"; then
    echo "$name: $1"
    status=1
  fi
}
for pair in "$@"; do
  name=${pair%%=*}
  prog=${pair#*=}
  "$prog" --version >"$dir/out" 2>"$dir/err" </dev/null; rc=$?
  check "--version" '[ $rc -eq 0 ] && [ "$(cat "$dir/out")" = "$name $version" ]'
  for h in -h --help; do
    "$prog" $h >"$dir/out" 2>"$dir/err" </dev/null; rc=$?
    check "$h" '[ $rc -eq 0 ] && [ -s "$dir/out" ] && [ ! -s "$dir/err" ]'
  done
  # Any bytes are words like others: one that begins with 0x1F (which the parser once took for
  # a mark of its own) must neither crash a program nor change what it does.
  hostile=$(printf '\037abc')
  "$prog" -h "$hostile" >"$dir/out" 2>"$dir/err" </dev/null; rc=$?
  check "-h with a 0x1F word: status $rc" '[ $rc -eq 0 ] || [ $rc -eq 2 ]'
  "$prog" --no-such-option "$hostile" >"$dir/out" 2>"$dir/err" </dev/null; rc=$?
  check "unknown option before a 0x1F word: status $rc" '[ $rc -eq 2 ]'
  "$prog" --no-such-option >"$dir/out" 2>"$dir/err" </dev/null; rc=$?
  check "unknown option: status $rc, stderr: $(cat "$dir/err")" \
    '[ $rc -eq 2 ] && [ "$(wc -l <"$dir/err")" -eq 1 ] && grep -q "^$name: unknown option --no-such-option (try .$name --help.)$" "$dir/err"'
done
# --opt=value reaches the program: a bad value is refused by name.
for pair in "$@"; do
  name=${pair%%=*}
  prog=${pair#*=}
  case $name in
    gateway-sim|sms-sim|centre-sim) "$prog" --port=notaport >/dev/null 2>"$dir/err" </dev/null; rc=$?
      check "--port=notaport: status $rc" '[ $rc -eq 2 ] && grep -q "notaport" "$dir/err"' ;;
    reader-sim) "$prog" --mode=weird >/dev/null 2>"$dir/err" </dev/null; rc=$?
      check "--mode=weird: status $rc" '[ $rc -eq 2 ] && grep -q "weird" "$dir/err"' ;;
    tagreader) "$prog" watch 125k --count=zero >/dev/null 2>"$dir/err" </dev/null; rc=$?
      check "--count=zero: status $rc" '[ $rc -eq 2 ] && grep -q "zero" "$dir/err"' ;;
  esac
done
[ $status -eq 0 ] && echo "$# programs follow the command-line convention"
exit $status
