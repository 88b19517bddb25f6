#!/usr/bin/env bash
# The demo: starts the gateway simulator with its alarm scenario and shows the
# events arriving through libmeshlink (the `meshlink watch` tool registers and
# prints every event), then stops everything.
#
#   DEMO_SECONDS=30     how long to watch
#   DEMO_NO_BUILD=1     skip installing and building (use an existing build)
#   DEMO_BUILD_DIR=...  build folder to take the programs from (build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${DEMO_SECONDS:-30}
build=${DEMO_BUILD_DIR:-build/default}

if [ -z "${DEMO_NO_BUILD:-}" ]; then
  scripts/deps.sh
  cmake --preset default
  cmake --build --preset default
fi

sim_bin=$build/sim/gateway-sim/gateway-sim
watch_bin=$build/tools/meshlink/meshlink
for b in "$sim_bin" "$watch_bin"; do
  [ -x "$b" ] || { echo "demo: $b is missing; build first" >&2; exit 1; }
done

out=demo-out
mkdir -p "$out"
sim_log=$out/gateway-sim.log
sim_pid=""
watch_pid=""
cleanup() {
  [ -n "$watch_pid" ] && kill -INT "$watch_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null || true
  [ -n "$watch_pid" ] && wait "$watch_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && wait "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts the simulator on $1 and waits (at most 5 s) for its "listening" line.
start_sim() {
  : > "$sim_log"
  "$sim_bin" --host "$1" --scenario --network sim/gateway-sim/networks/sample.net \
    --no-stdin > "$sim_log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    if grep -q "listening on" "$sim_log"; then return 0; fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  return 1
}

# 127.0.0.1 when the gateway port is free there, else a private loopback address.
start_sim 127.0.0.1 || start_sim auto || { echo "demo: the simulator did not start:" >&2; cat "$sim_log" >&2; exit 1; }
host=$(sed -n 's/.*listening on \([0-9.]*\):.*/\1/p' "$sim_log" | head -n 1)

echo "== gateway simulator on $host:17239 (log: $sim_log)"
echo "== scenario: presence sensor 0002 alarms 5 s every 20 s, gas sensor 0003 likewise 10 s later"
echo "== watching the events through libmeshlink for ${seconds} s"
"$watch_bin" --host "$host" watch &
watch_pid=$!
sleep "$seconds" &
wait $! || true
kill -INT "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
watch_pid=""
echo "== done"
