#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The alarm panel demo.
#
# Installs what is missing, builds the panel and the two daemon simulators, and
# runs them together on loopback: the gateway simulator with the sample sensor
# network, the SMS simulator, and alarmpanel on your X display (or, without
# one, on a virtual X server). It then acts as a user and as the sensors:
#   - ends the start-up blinking with an all-clear report of both sensors,
#   - types a phone number on the panel's keypad with the mouse and presses
#     Apply,
#   - plays a presence (intrusion) episode and a gas episode,
#   - takes the gas sensor out of the network and back (a trouble report each),
#   - prints the panel's event history (alarmpanel --history),
# saving screenshots of the window, and prints a timeline of every alarm
# report sent, every SMS the SMS daemon received and the panel's own log
# lines. Then it closes the panel like a window manager would and stops the
# simulators.
#
# The panel talks to both daemons on 127.0.0.1 (ports 17239 and 29255), as on
# the board; the demo refuses to start when something else holds those ports.
#
# Environment:
#   DEMO_OUT        folder for screenshots and logs (default: demo-out)
#   DEMO_PHONE      number typed on the keypad (default: 13800138000)
#   DEMO_BUILD_DIR  build folder (default: build/default, the default preset)
#   DEMO_NO_BUILD=1 skip installing and building (use an existing build)
#   DEMO_HEADLESS=1 use a virtual X server even when DISPLAY is set
#
# scripts/demo.sh --board [board options] plays the story on the emulated ARM
# board instead (scripts/board.sh: the armhf packages, the framebuffer, touch
# through QMP, the readers on UARTs) and leaves its screenshots in
# $DEMO_OUT/board (demo-out/board/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = --board ]; then
    shift
    exec scripts/board.sh --out "${DEMO_OUT:-$root/demo-out}/board" --phone "${DEMO_PHONE:-13800138000}" "$@"
fi

out=${DEMO_OUT:-$root/demo-out}
phone=${DEMO_PHONE:-13800138000}
build=${DEMO_BUILD_DIR:-build/default}
network=$root/sim/gateway-sim/networks/sample.net

start_us=${EPOCHREALTIME/./}
say() {
    local now=${EPOCHREALTIME/./}
    local ms=$(((now - start_us) / 1000))
    printf '[%3d.%03d] %s\n' $((ms / 1000)) $((ms % 1000)) "$*"
}
die() {
    say "demo failed: $*" >&2
    exit 1
}
# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_until() {
    local deadline=$((${EPOCHREALTIME/./} + $1 * 1000000))
    shift
    until "$@"; do
        ((${EPOCHREALTIME/./} < deadline)) || return 1
        sleep 0.1
    done
}

[[ $phone =~ ^[0-9+]+$ ]] || die "DEMO_PHONE may hold only digits and +: the keypad has no other keys"

# --- install and build -------------------------------------------------------
if [ -z "${DEMO_NO_BUILD:-}" ]; then
    scripts/deps.sh
    say "building alarmpanel and the simulators in $build"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        if [[ $build == build/default ]]; then
            cmake --preset default >/dev/null
        else
            cmake --preset default -B "$build" >/dev/null
        fi
    fi
    cmake --build "$build" --target alarmpanel alarmpanel-geometry gateway-sim sms-sim -- -j2 >/dev/null
fi
panel_bin=$build/app/alarmpanel
geometry_bin=$build/app/alarmpanel-geometry
gateway_bin=$build/sim/gateway-sim/gateway-sim
sms_bin=$build/sim/sms-sim/sms-sim
for b in "$panel_bin" "$geometry_bin" "$gateway_bin" "$sms_bin"; do
    [ -x "$b" ] || die "missing $b; build first"
done

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port_taken 17239 && die "127.0.0.1:17239 is in use (a gateway daemon?); stop it first"
port_taken 29255 && die "127.0.0.1:29255 is in use (an SMS daemon?); stop it first"

mkdir -p "$out"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$out/.runtime}
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
rm -f "$out"/*.png "$out"/*.log "$out"/sms.jsonl "$out"/.gateway.in
# The panel keeps the applied number under XDG_CONFIG_HOME: a folder of the
# demo's own, empty at each run (a stored number would prefill the keypad field).
panel_config=$out/config
rm -rf "$panel_config"
# Its SMS outbox and history under XDG_STATE_HOME: also the demo's own.
panel_state=$out/state
rm -rf "$panel_state"
shots=$out/.shots
rm -rf "$shots"
mkdir -p "$shots"

# --- everything started below is stopped on exit, by pid ----------------------
xvfb_pid= sms_pid= gateway_pid= panel_pid= gw_fd=
cleanup() {
    set +e
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
    [ -n "$gw_fd" ] && exec {gw_fd}>&-
    [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null
    [ -n "$sms_pid" ] && kill "$sms_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$shots" "$out/.gateway.in" "$out/.runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- display -----------------------------------------------------------------
display_ok() { xdotool getdisplaygeometry >/dev/null 2>&1; }
if [ -n "${DISPLAY:-}" ] && [ "${DEMO_HEADLESS:-0}" != 1 ] && display_ok; then
    say "using your display $DISPLAY"
else
    rm -f "$out/.display"
    Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$out/.display" 2>"$out/xvfb.log" &
    xvfb_pid=$!
    wait_until 10 test -s "$out/.display" || die "Xvfb did not start (see $out/xvfb.log)"
    export DISPLAY=:$(cat "$out/.display")
    rm -f "$out/.display"
    wait_until 10 display_ok || die "Xvfb display $DISPLAY does not answer"
    say "no display: started a virtual X server on $DISPLAY (Xvfb)"
fi

# --- simulators ----------------------------------------------------------------
"$sms_bin" --host 127.0.0.1 --log "$out/sms.jsonl" </dev/null >"$out/sms-sim.log" 2>&1 &
sms_pid=$!
wait_until 10 grep -q '^listening on' "$out/sms-sim.log" || die "sms-sim did not start (see $out/sms-sim.log)"
say "SMS daemon simulator: $(head -n 1 "$out/sms-sim.log")"

# The gateway simulator reads its commands from a pipe that this script writes.
mkfifo "$out/.gateway.in"
"$gateway_bin" --host 127.0.0.1 --network "$network" <"$out/.gateway.in" >"$out/gateway-sim.log" 2>&1 &
gateway_pid=$!
exec {gw_fd}>"$out/.gateway.in"
wait_until 10 grep -q 'listening on' "$out/gateway-sim.log" || die "gateway-sim did not start (see $out/gateway-sim.log)"
say "gateway simulator: $(grep -m 1 'listening on' "$out/gateway-sim.log"), network $(basename "$network")"

gw() { printf '%s\n' "$*" >&"$gw_fd"; }

# The panel's log lines (categories alarmpanel.gateway, .alarm, .sms) that
# the timeline has not shown yet.
panel_lines_seen=0
show_panel_log() {
    local lines n
    [ -f "$out/alarmpanel.log" ] || return 0
    lines=$(grep '^alarmpanel\.' "$out/alarmpanel.log" || true)
    [ -n "$lines" ] || return 0
    n=$(printf '%s\n' "$lines" | wc -l)
    while ((panel_lines_seen < n)); do
        panel_lines_seen=$((panel_lines_seen + 1))
        say "panel   $(printf '%s\n' "$lines" | sed -n "${panel_lines_seen}p")"
    done
}

# --- the panel -------------------------------------------------------------------
# The sensors' presence is checked every 2 s here (60 s by default).
XDG_CONFIG_HOME=$panel_config XDG_STATE_HOME=$panel_state \
    "$panel_bin" --supervise-every 2 -platform xcb >"$out/alarmpanel.log" 2>&1 &
panel_pid=$!
find_window() {
    wid=$(xdotool search --all --onlyvisible --pid "$panel_pid" --name '^Wireless Alarm System$' 2>/dev/null | head -n 1)
    [ -n "$wid" ]
}
wait_until 20 find_window || die "the panel window did not appear (see $out/alarmpanel.log)"
say "alarmpanel started (pid $panel_pid), window $wid \"Wireless Alarm System\""

gw "wait-register 1 10000"
gw "echo panel registered"
wait_until 15 grep -q '^panel registered' "$out/gateway-sim.log" || die "the panel did not register with the gateway"
grep -q 'wait-register: timed out' "$out/gateway-sim.log" && die "the panel did not register with the gateway"
say "the panel registered with the gateway"
wait_until 5 grep -q 'registered with the gateway' "$out/alarmpanel.log" || true
show_panel_log

eval "$(xdotool getwindowgeometry --shell "$wid")"  # WIDTH, HEIGHT
declare -A geo
while read -r name x y w h; do geo[$name]="$x $y $w $h"; done < <("$geometry_bin" -platform xcb "$WIDTH" "$HEIGHT" 2>/dev/null)
[ -n "${geo[irSensorLabel]:-}" ] || die "no widget geometry from $geometry_bin"

# --- looking and touching ------------------------------------------------------------
im_convert=/usr/bin/convert
[ -x "$im_convert" ] || im_convert=convert
shot_no=0
shoot() {  # shoot FILE: the window as it is now
    import -silent -window "$wid" "$1"
}
# picture_shown FILE LABEL: true when the label shows a picture, not plain background.
picture_shown() {
    local x y w h spread
    read -r x y w h <<<"${geo[$2]}"
    spread=$("$im_convert" "$1" -crop "${w}x${h}+${x}+${y}" +repage -colorspace gray \
        -format '%[fx:standard_deviation]' info: 2>/dev/null) || return 1
    awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }'
}
state_is() {  # state_is FILE LABEL shown|blank
    if [ "$3" = shown ]; then picture_shown "$1" "$2"; else ! picture_shown "$1" "$2"; fi
}
# capture NAME LABEL STATE [LABEL2 STATE2]: a screenshot of the window with the
# labels in these states (shown or blank), trying for up to 4 s; saved as
# $out/NAME.png.
capture() {
    local name=$1 deadline=$((${EPOCHREALTIME/./} + 4000000)) f
    while ((${EPOCHREALTIME/./} < deadline)); do
        shot_no=$((shot_no + 1))
        f=$shots/$shot_no.png
        shoot "$f" || { sleep 0.1; continue; }
        if state_is "$f" "$2" "$3" && { [ -z "${4:-}" ] || state_is "$f" "$4" "$5"; }; then
            mv "$f" "$out/$name.png"
            say "screenshot $out/$name.png"
            return 0
        fi
        sleep 0.08
    done
    return 1
}
label_blank() { shoot "$shots/now.png" && state_is "$shots/now.png" "$1" blank; }
click() {  # click WIDGET: the left button at the widget's centre, as a finger would
    local x y w h
    read -r x y w h <<<"${geo[$1]}"
    xdotool mousemove --window "$wid" $((x + w / 2)) $((y + h / 2)) click 1
    sleep 0.15
}

# Reports: the command goes to the gateway simulator; the timeline shows the
# message it put on the wire.
sent_count() { grep -c '^> ' "$out/gateway-sim.log" || true; }
sent_more_than() { [ "$(sent_count)" -gt "$1" ]; }
report() {  # report presence|gas on|off
    local addr what before wire
    if [ "$1" = presence ]; then addr=0002 what="presence sensor $addr"; else addr=0003 what="gas sensor $addr"; fi
    before=$(sent_count)
    gw "$1 $addr $2"
    wait_until 5 sent_more_than "$before" || die "gateway-sim sent no report"
    wire=$(grep '^> ' "$out/gateway-sim.log" | sed -n "$((before + 1))p" | sed 's/^> //; s/\\0$//')
    say "report  $what $([ "$2" = on ] && echo 'ALARM    ' || echo 'all-clear')  $wire"
}
sms_seen=0
sms_count() { grep -c '^SMS to ' "$out/sms-sim.log" || true; }
sms_at_least() { [ "$(sms_count)" -ge "$1" ]; }
sms_log_sent() { [ "$(grep -c 'trouble SMS to .* sent' "$out/alarmpanel.log" || true)" -ge "$1" ]; }
# show_sms SECONDS N: waits up to SECONDS for N new SMS at the SMS daemon and
# prints every SMS it received since the last call.
show_sms() {
    wait_until "$1" sms_at_least $((sms_seen + $2)) || true
    local n
    n=$(sms_count)
    while ((sms_seen < n)); do
        sms_seen=$((sms_seen + 1))
        say "SMS     received by the SMS daemon: $(grep '^SMS to ' "$out/sms-sim.log" | sed -n "${sms_seen}p")"
    done
}

# --- the story -----------------------------------------------------------------------
say "-- start-up: the presence picture blinks until a presence sensor reports all-clear"
capture 00-startup-blinking irSensorLabel shown || say "(no start-up screenshot with the picture shown)"
report presence off
report gas off
capture 01-idle irSensorLabel blank gasSensorLabel blank || die "the panel did not go idle"

say "-- the user types $phone on the keypad and presses Apply"
for ((i = 0; i < ${#phone}; i++)); do
    c=${phone:i:1}
    if [ "$c" = + ]; then click numPlusBtn; else click "num${c}Btn"; fi
done
click pushButton
wait_until 5 grep -q 'stored in' "$out/alarmpanel.log" || true
show_panel_log
shoot "$out/02-number-applied.png"
say "screenshot $out/02-number-applied.png"

# One alarm episode of a sensor kind: four alarm reports a second apart (one SMS, at the first),
# then an all-clear that blanks the picture again.
#   episode KIND LABEL SCREENSHOT TITLE
episode() {
    local kind=$1 label=$2 shot=$3 title=$4
    say "-- $title episode: the sensor reports an alarm once a second for 4 s"
    report "$kind" on
    show_sms 10 1
    local logged=intrusion
    [ "$kind" = gas ] && logged=gas
    wait_until 5 grep -q "$logged SMS to $phone sent" "$out/alarmpanel.log" || true
    show_panel_log
    capture "$shot" "$label" shown || die "the $title picture did not blink"
    for _ in 1 2 3; do sleep 1; report "$kind" on; done
    show_sms 1 1  # none expected: one SMS per episode
    sleep 1
    report "$kind" off
    wait_until 5 label_blank "$label" || die "the $title picture kept blinking"
    show_panel_log
    say "the $title picture is blank again; the next episode will send a new SMS"
}

episode presence irSensorLabel 03-presence-alarm presence
episode gas gasSensorLabel 04-gas-alarm gas

say "-- trouble: the gas sensor 0003 drops out of the sensor network"
gw "leave 0003"
show_sms 15 1
wait_until 5 grep -q 'trouble SMS to .* sent' "$out/alarmpanel.log" || true
show_panel_log
shoot "$out/05-sensor-missing.png"
say "screenshot $out/05-sensor-missing.png"
say "-- the gas sensor is back in the network"
gw "join 0003"
show_sms 15 1
wait_until 5 sms_log_sent 2 || true
show_panel_log

# --- stop --------------------------------------------------------------------------------
say "-- closing the panel as a window manager would (WM_DELETE_WINDOW)"
python3 scripts/demo/close_window.py "$wid" || true
panel_gone() { ! kill -0 "$panel_pid" 2>/dev/null; }
if wait_until 10 panel_gone; then
    status=0
    wait "$panel_pid" 2>/dev/null || status=$?
    panel_pid=
    say "alarmpanel exited with status $status"
else
    say "alarmpanel did not close; stopping it"
fi
show_panel_log
grep -q '\$WC:03:' "$out/gateway-sim.log" && say "the panel unregistered from the gateway (\$WC:03:)"
say "-- the panel's history (alarmpanel --history)"
XDG_STATE_HOME=$panel_state "$panel_bin" --history 2>&1 | tee "$out/history.txt" | sed 's/^/history /' |
    while IFS= read -r line; do say "$line"; done
gw "quit"
exec {gw_fd}>&-
gw_fd=
wait "$gateway_pid" 2>/dev/null || true
gateway_pid=
kill "$sms_pid" 2>/dev/null && wait "$sms_pid" 2>/dev/null || true
sms_pid=
say "simulators stopped"

n=$(sms_count)
echo
echo "Screenshots and logs in $out:"
ls -1 "$out" | sed 's/^/  /'
if [ "$n" -ne 4 ]; then
    echo "expected 4 SMS (one per episode, two trouble reports), the SMS daemon received $n" >&2
    exit 1
fi
echo "2 alarm episodes and a sensor out and back: 4 SMS, one per episode and one per trouble."
