#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tools' error lines carry their cause: "connection refused" for an absent daemon, "no
# answer within 3 s" for a silent one, the daemon's refusal as such.
#   tests/packaging/causes.sh <texter> <meshlink> <sms-sim>
set -u
texter=$1 meshlink=$2 smssim=$3
dir=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # run by the trap
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$dir"; }
trap cleanup EXIT
status=0
host() { echo "127.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 2))"; }
expect() {  # name, expected text, actual stderr
  if [[ $3 != *"$2"* ]]; then
    echo "$1: expected '$2' in: $3"
    status=1
  fi
}
# sms-sim in MODE on a private address; waits (bounded) for its "listening on" line.
start_sms() {
  local h=$1 mode=$2 log=$dir/sms-$2.log
  "$smssim" --host "$h" --mode "$mode" </dev/null >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^listening on' "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sms-sim ($mode) did not start: $(cat "$log")"
  exit 1
}

absent=$(host)
expect "texter, no daemon" "connection refused" "$("$texter" --host "$absent" send 1 x 2>&1)"
expect "meshlink, no daemon" "connection refused" "$("$meshlink" --host "$absent" nodes 2>&1)"

silent=$(host)
start_sms "$silent" silent
expect "texter, silent daemon" "no answer within 3 s" "$("$texter" --host "$silent" send 1 x 2>&1)"

refusing=$(host)
start_sms "$refusing" refuse
expect "texter, refusing daemon" "it refused the message" "$("$texter" --host "$refusing" send 1 x 2>&1)"

[ $status -eq 0 ] && echo "error causes: refused, silent and refusing daemons told apart"
exit $status
