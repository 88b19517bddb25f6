#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Kill cycles of the real alarm panel: each cycle plays a gas alarm episode
# through gateway-sim, kills the panel (SIGKILL) at a moment of the chosen
# window, starts it again, waits for quiet and ends the episode. At the end,
# per window: the SMS owed (one per episode), delivered, lost and duplicated,
# as sms-sim received them. A contributor's tool, not part of the tests.
#
#   scripts/torture.sh [--window report|confirm|random|all] [--keep] N
#
# Windows: report  0-15 ms after the alarm report;
#          confirm between the SMS request and its confirmation (sms-sim
#                  trickles the confirmation over about 900 ms);
#          random  0-2000 ms after the alarm report.
# all (the default) takes the three in turn. --keep leaves the folder with the
# logs and the panel's database. BUILD_DIR (default build/default) names the
# build.
set -euo pipefail

usage() {
    echo "usage: scripts/torture.sh [--window report|confirm|random|all] [--keep] CYCLES" >&2
    exit 2
}

window=all
keep=0
cycles=
while [ $# -gt 0 ]; do
    case "$1" in
    --window) [ $# -ge 2 ] || usage; window=$2; shift 2 ;;
    --window=*) window=${1#--window=}; shift ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [ -z "$cycles" ] || usage; cycles=$1; shift ;;
    esac
done
[[ "$cycles" =~ ^[1-9][0-9]*$ ]] || usage
case "$window" in report | confirm | random | all) ;; *) usage ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/default}
panel=$build/app/alarmpanel
gatewaysim=$build/sim/gateway-sim/gateway-sim
smssim=$build/sim/sms-sim/sms-sim
for program in "$panel" "$gatewaysim" "$smssim"; do
    if [ ! -x "$program" ]; then
        echo "torture: $program is missing; build it first:" >&2
        echo "  cmake --build $build --target alarmpanel gateway-sim sms-sim" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/alarm-torture.XXXXXX)
gateway_pid=
sms_pid=
panel_pid=

cleanup() {
    local pid
    for pid in "$panel_pid" "$gateway_pid" "$sms_pid"; do
        if [ -n "$pid" ]; then
            kill -KILL "$pid" 2>/dev/null || true
            { wait "$pid"; } 2>/dev/null || true
        fi
    done
    if [ "$keep" = 1 ]; then
        echo "torture: logs and database kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A builtin pause of $1 milliseconds (no fork, so short waits stay short):
# a read with a time-out on a pipe nobody writes to.
mkfifo "$work/never"
exec 5<>"$work/never"
pause_ms() {
    read -r -t "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))" -u 5 _ || true
}
now_ms() {
    local t=$EPOCHREALTIME
    echo $((${t%.*} * 1000 + 10#${t#*.} / 1000))
}

# Waits until file $1 holds a line matching the extended pattern $2, at most
# $3 ms. True when it does.
wait_for() {
    local deadline=$(($(now_ms) + $3))
    while ! grep -qE -- "$2" "$1" 2>/dev/null; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        pause_ms 10
    done
}

lines_of() {
    if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# The simulators, on a private loopback address that gateway-sim picks, fed
# through pipes that this script keeps open.
mkfifo "$work/gateway.in" "$work/sms.in"
"$gatewaysim" --host auto --network "$root/sim/gateway-sim/networks/sample.net" \
    <"$work/gateway.in" >"$work/gateway-sim.log" 2>&1 &
gateway_pid=$!
exec 3>"$work/gateway.in"
if ! wait_for "$work/gateway-sim.log" '^gateway-sim listening on ' 5000; then
    echo "torture: gateway-sim did not start:" >&2
    cat "$work/gateway-sim.log" >&2
    exit 1
fi
host=$(sed -n 's/^gateway-sim listening on \(.*\):[0-9]*$/\1/p' "$work/gateway-sim.log" | head -1)
sms_log=$work/sms.jsonl
"$smssim" --host "$host" --log "$sms_log" <"$work/sms.in" >"$work/sms-sim.log" 2>&1 &
sms_pid=$!
exec 4>"$work/sms.in"
if ! wait_for "$work/sms-sim.log" '^listening on ' 5000; then
    echo "torture: sms-sim did not start on $host:" >&2
    cat "$work/sms-sim.log" >&2
    exit 1
fi
: >"$sms_log"

# The panel's own folders, with a number applied.
mkdir -p "$work/config/alarmpanel" "$work/state" "$work/run"
chmod 700 "$work/run"
printf '[General]\nphone=112\n' >"$work/config/alarmpanel/alarmpanel.conf"

runs=0
panel_log=
start_panel() {
    runs=$((runs + 1))
    panel_log=$work/panel-$runs.log
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
        XDG_RUNTIME_DIR=$work/run "$panel" --gateway-host "$host" --sms-host "$host" \
        >/dev/null 2>"$panel_log" &
    panel_pid=$!
    if ! wait_for "$panel_log" 'registered with the gateway daemon' 20000; then
        echo "torture: the panel did not register with gateway-sim ($panel_log):" >&2
        tail -5 "$panel_log" >&2
        exit 1
    fi
}

kill_panel() {
    kill -KILL "$panel_pid" 2>/dev/null || true
    { wait "$panel_pid"; } 2>/dev/null || true
    panel_pid=
}

# Quiet: nothing new from the panel nor at sms-sim for 2 s, once the episode's
# SMS came or 6 s after the start; 30 s at most.
wait_quiet() {
    local from=$1 start last now sizes previous=
    start=$(now_ms)
    last=$start
    while :; do
        now=$(now_ms)
        sizes="$(lines_of "$sms_log") $(lines_of "$panel_log")"
        if [ "$sizes" != "$previous" ]; then
            previous=$sizes
            last=$now
        fi
        if [ $((now - last)) -ge 2000 ] &&
            { [ "$(gas_sms "$from" | wc -l)" -ge 1 ] || [ $((now - start)) -ge 6000 ]; }; then
            return 0
        fi
        [ $((now - start)) -lt 30000 ] || return 0
        pause_ms 50
    done
}

# The gas SMS sms-sim received after line $1 of its log.
gas_sms() {
    tail -n +"$(($1 + 1))" "$sms_log" | grep -F '"text":"Gas leaking!!!' || true
}

declare -A n_cycles n_owed n_delivered n_lost n_duplicated n_marked
windows=(report confirm random)
for w in "${windows[@]}"; do
    n_cycles[$w]=0 n_owed[$w]=0 n_delivered[$w]=0 n_lost[$w]=0 n_duplicated[$w]=0 n_marked[$w]=0
done

start_panel
echo "gas 0003 off" >&3 # all clear before the first episode
echo "torture: $cycles cycles on $host, logs in $work"

for ((i = 1; i <= cycles; i++)); do
    if [ "$window" = all ]; then w=${windows[$(((i - 1) % 3))]}; else w=$window; fi
    from=$(lines_of "$sms_log")
    note=
    case "$w" in
    report)
        delay=$((RANDOM % 16))
        echo "gas 0003 on" >&3
        pause_ms "$delay"
        kill_panel
        note="+$delay ms after the report"
        ;;
    random)
        delay=$((RANDOM % 2001))
        echo "gas 0003 on" >&3
        pause_ms "$delay"
        kill_panel
        note="+$delay ms after the report"
        ;;
    confirm)
        said=$(lines_of "$work/sms-sim.log")
        echo "trickle 100" >&4
        echo "mode trickle" >&4
        deadline=$(($(now_ms) + 2000)) # both commands confirmed
        while [ "$(lines_of "$work/sms-sim.log")" -lt $((said + 2)) ] &&
            [ "$(now_ms)" -lt "$deadline" ]; do
            pause_ms 5
        done
        echo "gas 0003 on" >&3
        # The request is in sms-sim's log as soon as it arrives; its
        # confirmation ($GS:65:0 and a line feed) then takes 800 to 900 ms.
        deadline=$(($(now_ms) + 10000))
        while [ "$(lines_of "$sms_log")" -le "$from" ] && [ "$(now_ms)" -lt "$deadline" ]; do
            pause_ms 2
        done
        delay=$((RANDOM % 800))
        pause_ms "$delay"
        kill_panel
        echo "mode normal" >&4
        if [ "$(lines_of "$sms_log")" -gt "$from" ]; then
            note="+$delay ms after the request"
        else
            note="no request within 10 s"
        fi
        ;;
    esac
    start_panel
    wait_quiet "$from"
    echo "gas 0003 off" >&3 # the episode ends
    got=$(gas_sms "$from" | wc -l)
    marked=$(gas_sms "$from" | grep -cF ' (repeat after restart)' || true)
    n_cycles[$w]=$((n_cycles[$w] + 1))
    n_owed[$w]=$((n_owed[$w] + 1))
    if [ "$got" -ge 1 ]; then n_delivered[$w]=$((n_delivered[$w] + 1)); fi
    if [ "$got" -eq 0 ]; then n_lost[$w]=$((n_lost[$w] + 1)); fi
    if [ "$got" -gt 1 ]; then
        n_duplicated[$w]=$((n_duplicated[$w] + 1))
        n_marked[$w]=$((n_marked[$w] + marked))
    fi
    printf 'cycle %3d  %-7s  %-28s  gas SMS received: %d\n' "$i" "$w" "$note" "$got"
done

echo
printf '%-8s %7s %9s %10s %5s %11s %17s\n' window cycles "SMS owed" delivered lost duplicated \
    "dup with repeat"
for w in "${windows[@]}"; do
    [ "${n_cycles[$w]}" -gt 0 ] || continue
    printf '%-8s %7d %9d %10d %5d %11d %17d\n' "$w" "${n_cycles[$w]}" "${n_owed[$w]}" \
        "${n_delivered[$w]}" "${n_lost[$w]}" "${n_duplicated[$w]}" "${n_marked[$w]}"
done
echo "(delivered: episodes whose SMS sms-sim received; duplicated: episodes it received more"
echo " than once; dup with repeat: of their SMS, those that carried \" (repeat after restart)\")"
