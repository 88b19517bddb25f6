# SPDX-License-Identifier: MIT
# shellcheck shell=dash  # busybox's ash in the guest
# Alarm latency on the board: N alarm reports of the gas sensor, each timed from just before the
# command reaches the gateway simulator to the SMS simulator's request (the "time" of its log
# line); an all-clear between two alarms starts a new episode. Runs in the guest (busybox sh)
# with the simulators and the panel up; prints one "latency_ms=T" line per alarm.
n=${1:-20}
now_ms() {
    adjtimex | awk '/tv_sec/ { s = $2 } /tv_usec/ { u = $2 } END { printf "%.3f\n", s * 1000 + u / 1000 }'
}
count() { [ -f /tmp/sms.jsonl ] && wc -l </tmp/sms.jsonl || echo 0; }
i=0
while [ "$i" -lt "$n" ]; do
    i=$((i + 1))
    before=$(count)
    t0=$(now_ms)
    echo 'gas 0003 on' >/tmp/gw.in
    tries=0
    while [ "$(count)" -le "$before" ] && [ "$tries" -lt 200 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    stamp=$(tail -n 1 /tmp/sms.jsonl | sed -n 's/.*"time":"\([^"]*\)".*/\1/p')
    if [ "$(count)" -gt "$before" ] && [ -n "$stamp" ]; then
        # 2026-12-13T23:10:11.123Z -> ms since the epoch
        secs=$(date -u -d "$(echo "$stamp" | sed 's/T/ /; s/\..*//')" +%s)
        ms=${stamp##*.}
        ms=${ms%Z}
        awk -v t0="$t0" -v s="$secs" -v m="$ms" 'BEGIN { printf "latency_ms=%.1f\n", s * 1000 + m - t0 }'
    else
        echo "alarm $i: no SMS"
    fi
    echo 'gas 0003 off' >/tmp/gw.in
    sleep 0.3
done
