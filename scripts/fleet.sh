#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A fleet of panels on one real broker, and its figures:
#   scripts/fleet.sh [N] [--keep]      N panels (default 50, at most 250)
# Starts Debian's mosquitto on a private address 127.x.y.1, the watcher (alarmfleet --json) on
# it, then one panel alone (its memory is the reference), then N panels, each offscreen with its
# own gateway-sim on its own address 127.x.y.z and its own configuration, state and runtime
# folders, publishing under alarmpanel/pNNN/ with a keepalive of 5 s. It waits for all of them
# online in the watcher, plays gas alarms and all-clears on a few of them (FLEET_ROUNDS rounds,
# default 20), measures their memory, SIGKILLs one and waits for its offline (the broker's
# will), and prints:
#   - the time from the first panel's start to the last one online in the watcher (goal 30 s);
#   - each alarm report written to a panel's gateway-sim to its event at the watcher, p50 and
#     p99 (goal p99 <= 200 ms);
#   - the killed panel's offline after the SIGKILL (goal 1.5 x keepalive: 7.5 s);
#   - the memory of a panel in the fleet (RSS and PSS, mean) beside the one panel alone, the
#     broker's and the watcher's RSS, and the run's time.
# BUILD_DIR (default build/default) names the build; FLEET_NO_BUILD=1 uses it as it is.
# --keep keeps the folders and logs (printed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

n=50 keep=0
for arg in "$@"; do
    case $arg in
        --keep) keep=1 ;;
        '' | *[!0-9]*) echo "usage: scripts/fleet.sh [N] [--keep]" >&2; exit 2 ;;
        *) n=$arg ;;
    esac
done
((n >= 1 && n <= 250)) || { echo "fleet.sh: N is 1 to 250" >&2; exit 2; }
rounds=${FLEET_ROUNDS:-20}
keepalive=5
build=${BUILD_DIR:-build/default}
run_start=$SECONDS

say() { printf '%s\n' "$*"; }
die() { say "fleet.sh: $*" >&2; exit 1; }

scripts/deps.sh build >&2
if [ -z "${FLEET_NO_BUILD:-}" ]; then
    if [ "$build" = build/default ]; then
        ALARM_TARGETS="alarmpanel gateway-sim alarmfleet" build_preset default >/dev/null
    else
        locked cmake --build "$build" -j "${ALARM_JOBS:-2}" --target alarmpanel gateway-sim alarmfleet >/dev/null
    fi
fi
panel_bin=$build/app/alarmpanel
gateway_bin=$build/sim/gateway-sim/gateway-sim
fleet_bin=$build/tools/alarmfleet/alarmfleet
for b in "$panel_bin" "$gateway_bin" "$fleet_bin"; do
    [ -x "$b" ] || die "missing $b; build first"
done
mosquitto_bin=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosquitto_bin" ] || die "no mosquitto (apt-get install mosquitto)"
network=$PWD/sim/gateway-sim/networks/sample.net
gas=0003  # the sample network's gas sensor

# wait_until SECONDS COMMAND...: true once COMMAND is, false after SECONDS.
wait_until() {
    local deadline=$((${EPOCHREALTIME/./} + $1 * 1000000))
    shift
    until "$@"; do
        ((${EPOCHREALTIME/./} < deadline)) || return 1
        sleep 0.05
    done
}
now_us() { echo "${EPOCHREALTIME/./}"; }

# --- everything started here is stopped on exit, by pid -----------------------------------
work=$(mktemp -d /tmp/alarm-fleet.XXXXXX)
declare -a pids=()
cleanup() {
    set +e
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    if [ "$keep" = 1 ]; then say "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A private /24 of the loopback network: the broker on .1, the gateways on .2 and up.
net=127.$((RANDOM % 254 + 1)).$((RANDOM % 254 + 1))
broker=$net.1

cat >"$work/mosquitto.conf" <<EOF
listener 1883 $broker
allow_anonymous true
persistence false
max_queued_messages 10000
log_dest file $work/mosquitto.log
user $(id -un)
EOF
"$mosquitto_bin" -c "$work/mosquitto.conf" >"$work/mosquitto.out" 2>&1 &
broker_pid=$!
pids+=("$broker_pid")
wait_until 10 grep -q ' running' "$work/mosquitto.log" 2>/dev/null || die "mosquitto did not start (see $work/mosquitto.log)"

"$fleet_bin" --host "$broker" --json >"$work/watch.jsonl" 2>"$work/watch.err" &
watcher_pid=$!
pids+=("$watcher_pid")
wait_until 10 grep -q '"connected":true' "$work/watch.jsonl" || die "alarmfleet did not connect (see $work/watch.err)"

# --- panels ----------------------------------------------------------------------------------
declare -A panel_pid gw_fd
# start_gateway I ADDRESS: gateway-sim I on ADDRESS, its commands from a pipe held open here.
start_gateway() {
    local dir=$work/$1
    mkdir -p "$dir"
    mkfifo "$dir/gw.in"
    "$gateway_bin" --host "$2" --network "$network" --quiet <"$dir/gw.in" >"$dir/gateway-sim.log" 2>&1 &
    pids+=("$!")
    local fd
    exec {fd}>"$dir/gw.in"
    gw_fd[$1]=$fd
}
# start_panel I ID GATEWAY: the panel with folders of its own under $work/I.
start_panel() {
    local dir=$work/$1
    mkdir -p "$dir/config/alarmpanel" "$dir/state"
    mkdir -m 700 "$dir/run"
    printf '[mqtt]\nhost=%s\nport=1883\nid=%s\nkeepalive=%s\n' "$broker" "$2" "$keepalive" \
        >"$dir/config/alarmpanel/alarmpanel.conf"
    XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run \
        "$panel_bin" -platform offscreen --gateway-host "$3" --sms-host "$3" >"$dir/panel.log" 2>&1 &
    panel_pid[$1]=$!
    pids+=("$!")
}
# Panels whose id starts with $1 that the watcher saw online.
online_count() {
    grep '"topic":"availability"' "$work/watch.jsonl" | grep '"value":"online"' |
        grep -o "\"panel\":\"$1[^\"]*\"" | sort -u | wc -l
}
online_at_least() { [ "$(online_count "$1")" -ge "$2" ]; }
# The panel's gateway registered: its trouble says the gateway is ok.
gateway_ok() { grep "\"panel\":\"$1\",\"topic\":\"trouble\"" "$work/watch.jsonl" | grep -q '"gateway":"ok"'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
pss_kib() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# One panel alone first: its memory once it is online with its gateway registered.
start_gateway solo "$net.254"
start_panel solo solo "$net.254"
wait_until 30 online_at_least solo 1 || die "the lone panel did not come online (see $work/solo/panel.log)"
wait_until 15 gateway_ok solo || die "the lone panel did not register with its gateway"
sleep 1  # its start-up's allocations settle
solo_rss=$(rss_kib "${panel_pid[solo]}")
solo_pss=$(pss_kib "${panel_pid[solo]}")
kill "${panel_pid[solo]}"
wait "${panel_pid[solo]}" 2>/dev/null || true

ids=()
for ((i = 1; i <= n; i++)); do
    id=$(printf 'p%03d' "$i")
    ids+=("$id")
    start_gateway "$id" "$net.$((i + 1))"
done
for id in "${ids[@]}"; do
    wait_until 10 grep -q 'listening on' "$work/$id/gateway-sim.log" || die "gateway-sim of $id did not start"
done

say "== fleet: $n panels on $("$mosquitto_bin" -h 2>/dev/null | head -n 1 | sed 's/ is an MQTT.*//') at $broker:1883, keepalive $keepalive s, on $(nproc) cores"
t_start=$(now_us)
for ((i = 1; i <= n; i++)); do
    start_panel "${ids[i - 1]}" "${ids[i - 1]}" "$net.$((i + 1))"
done
wait_until 60 online_at_least p "$n" || die "only $(online_count p) of $n panels came online in 60 s"
for id in "${ids[@]}"; do
    wait_until 30 gateway_ok "$id" || die "$id did not register with its gateway (see $work/$id/panel.log)"
done

# --- alarms: on a few panels at once, each report's send time noted ------------------------
alarmed=("${ids[@]:0:$((n < 5 ? n : 5))}")
episodes() { grep -c '"topic":"event".*episode' "$work/watch.jsonl" || true; }
episodes_at_least() { [ "$(episodes)" -ge "$1" ]; }
: >"$work/sent.txt"
expected=$(episodes)
for ((r = 0; r < rounds; r++)); do
    for state in on off; do
        for id in "${alarmed[@]}"; do
            printf '%s %s %s\n' "$id" "$state" "$(now_us)" >>"$work/sent.txt"
            printf 'gas %s %s\n' "$gas" "$state" >&"${gw_fd[$id]}"
        done
        expected=$((expected + ${#alarmed[@]}))
        wait_until 10 episodes_at_least "$expected" || die "the alarms' events did not all reach the watcher"
    done
done

# --- memory, then a panel killed --------------------------------------------------------------
rss_sum=0 pss_sum=0
for id in "${ids[@]}"; do
    rss_sum=$((rss_sum + $(rss_kib "${panel_pid[$id]}")))
    pss_sum=$((pss_sum + $(pss_kib "${panel_pid[$id]}")))
done
broker_rss=$(rss_kib "$broker_pid")
watcher_rss=$(rss_kib "$watcher_pid")

# A panel that falls silent (frozen: as a power cut or a cut cable looks to the broker) goes
# offline by the broker's keepalive check; one killed at once, its socket closed by the kernel.
victim=${ids[n - 1]}
# availability_after LINE VALUE: the victim's availability is VALUE in a watcher line after LINE.
availability_after() {
    tail -n +"$(($1 + 1))" "$work/watch.jsonl" | grep "\"panel\":\"$victim\",\"topic\":\"availability\"" |
        grep -q "\"value\":\"$2\""
}
mark=$(wc -l <"$work/watch.jsonl")
t_stop=$(now_us)
kill -STOP "${panel_pid[$victim]}"
wait_until 30 availability_after "$mark" offline || die "$victim did not go offline within 30 s of falling silent"
mark=$(wc -l <"$work/watch.jsonl")
kill -CONT "${panel_pid[$victim]}"
wait_until 60 availability_after "$mark" online || die "$victim did not come back online after it woke"
t_kill=$(now_us)
kill -KILL "${panel_pid[$victim]}"
{ wait "${panel_pid[$victim]}"; } 2>/dev/null || true  # without the shell's "Killed" line
wait_until 30 availability_after "$mark" offline || die "$victim did not go offline within 30 s of its SIGKILL"

kill -INT "$watcher_pid"
wait "$watcher_pid" || die "alarmfleet did not end with status 0 at SIGINT"

# --- figures ----------------------------------------------------------------------------------
python3 - "$work" "$n" "$t_start" "$t_stop" "$t_kill" "$victim" "$keepalive" <<'EOF'
import json
import sys

work, n = sys.argv[1], int(sys.argv[2])
t_start, t_stop, t_kill = (int(a) / 1000.0 for a in sys.argv[3:6])
victim, keepalive = sys.argv[6], int(sys.argv[7])
lines = [json.loads(line) for line in open(work + "/watch.jsonl")]
online = {}
events = {}
offline = []  # the victim's offline times
for o in lines:
    panel = o.get("panel", "")
    if not panel.startswith("p"):
        continue
    if o["topic"] == "availability" and o["value"] == "online":
        online.setdefault(panel, o["time_ms"])
    if o["topic"] == "availability" and o["value"] == "offline" and panel == victim:
        offline.append(o["time_ms"])
    if o["topic"] == "event" and "episode" in o["value"].get("event", ""):
        kind = "on" if "started" in o["value"]["event"] else "off"
        events.setdefault((panel, kind), []).append(o["time_ms"])

sent = {}
for line in open(work + "/sent.txt"):
    panel, kind, t = line.split()
    sent.setdefault((panel, kind), []).append(int(t) / 1000.0)
latencies = []
for key, times in sent.items():
    got = events.get(key, [])
    for i, t in enumerate(times):
        if i < len(got):
            latencies.append(got[i] - t)
latencies.sort()


def pct(p):
    return latencies[min(len(latencies) - 1, int(round(p / 100.0 * (len(latencies) - 1))))]


last_online = (max(online.values()) - t_start) / 1000.0
goal = lambda ok: "ok" if ok else "MISSED"
print("all %d online in the watcher     %5.2f s after the first panel's start (goal <= 30 s: %s)"
      % (len(online), last_online, goal(len(online) == n and last_online <= 30)))
if latencies:
    print("alarm report -> event at watcher  p50 %d ms, p99 %d ms, max %d ms over %d reports (goal p99 <= 200 ms: %s)"
          % (pct(50), pct(99), latencies[-1], len(latencies), goal(pct(99) <= 200)))
silent = (min(t for t in offline if t >= t_stop) - t_stop) / 1000.0
killed = (min(t for t in offline if t >= t_kill) - t_kill) / 1000.0
print("silent panel %s offline         %5.2f s after it froze (goal <= %.1f s = 1.5 x keepalive: %s)"
      % (victim, silent, 1.5 * keepalive, goal(silent <= 1.5 * keepalive)))
print("killed panel %s offline         %5.2f s after its SIGKILL (goal <= %.1f s: %s)"
      % (victim, killed, 1.5 * keepalive, goal(killed <= 1.5 * keepalive)))
EOF
say "memory per panel in the fleet     RSS $(mib $((rss_sum / n))), PSS $(mib $((pss_sum / n))) (mean of $n)"
say "one panel alone                   RSS $(mib "$solo_rss"), PSS $(mib "$solo_pss")"
say "broker RSS $(mib "$broker_rss"), watcher RSS $(mib "$watcher_rss")"
say "watcher: $(tail -n 1 "$work/watch.jsonl")"
say "run time $((SECONDS - run_start)) s"
