#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The alarm panel demo.
#
#   scripts/demo.sh [--display]
#   scripts/demo.sh --board [board options]
#
# Installs what is missing, builds the panel and the two daemon simulators, and
# runs them together on loopback: the gateway simulator with the sample sensor
# network, the SMS simulator, and alarmpanel on a virtual X server of its own
# (Xvfb). It then acts as a user and as the sensors:
#   - ends the start-up blinking with an all-clear report of both sensors,
#   - types a phone number on the panel's keypad with the mouse and presses
#     Apply,
#   - plays a presence episode and a gas episode,
#   - takes the gas sensor out of the network and back (a trouble report each),
#   - adds a user code (alarmpanel --user add), which arms the panel (armed
#     away), disarms and arms away by touch on the code page, shows the exit
#     delay's countdown, plays an entry delay disarmed in time (no SMS), a
#     presence alarm while disarmed (the picture blinks, no SMS) and a gas
#     alarm while disarmed (gas is watched in every state: an SMS),
#   - asks the panel for its status by SMS ("1234 STATUS" from the alarm number,
#     answered by SMS) and shows that a stranger's SMS command does nothing,
#   - arms and disarms with anna's RFID tag at the panel's reader (reader-sim on
#     a pseudo-terminal, as a 125 kHz reader),
#   - reports to a monitoring centre over SIA DC-09 (configured with the tag
#     reader, in one restart of the panel before the SMS above): an independent
#     receiver (app/tests/centre-interop/receiver.js with the npm package the
#     centre link's interoperability test pins, run by Node) or, without them,
#     centre-sim, on a private 127.x.y.z address; anna's disarm by tag and her
#     arming away from the command line reach it, the receiver stops for a few
#     seconds (the path fails: a trouble SMS, "Centre: not reachable since" in
#     the status), she disarms meanwhile, and once it is back the owed events
#     arrive in order; last a gas alarm reaches it at once,
#   - when Debian's mosquitto is installed: runs a broker of its own, the panel
#     publishes to it, and prints what a watcher (mosquitto_sub) saw,
#   - prints the panel's event history (alarmpanel --history),
# saving screenshots of the window, and prints a timeline in the order of cause
# and effect: each sensor report (its kind in words beside the message on the
# wire), the panel's own log lines, each SMS the SMS daemon received, just
# before the panel learns it was sent, and each event the centre received with
# its answer. Then it closes the panel like a window manager would and stops the
# simulators.
#
#   --display   run the panel on your X display ($DISPLAY) instead: the demo
#               then moves your real mouse pointer and clicks into the panel,
#               so leave the mouse alone until it ends
#
# The panel talks to both daemons on 127.0.0.1 (ports 17239 and 29255), as on
# the board; the demo refuses to start when something else holds those ports.
#
# Environment:
#   DEMO_OUT        folder for screenshots and logs (default: demo-out)
#   DEMO_PHONE      number typed on the keypad (default: 13800138000)
#   DEMO_CODE       the user's code, typed on the code page (default: 1234)
#   DEMO_BUILD_DIR  build folder (default: build/default, the default preset)
#   DEMO_NO_BUILD=1 skip installing and building (use an existing build)
#   DEMO_CENTRE=centre-sim  the monitoring centre is centre-sim even where Node
#                   could run the independent receiver
#
# scripts/demo.sh --board [board options] plays the story on the emulated ARM
# board instead (scripts/board.sh: the armhf packages, the framebuffer, touch
# through QMP, the readers on UARTs) and leaves its screenshots in
# $DEMO_OUT/board (demo-out/board/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=${DEMO_OUT:-$root/demo-out}
phone=${DEMO_PHONE:-13800138000}
code=${DEMO_CODE:-1234}
build=${DEMO_BUILD_DIR:-build/default}
network=$root/sim/gateway-sim/networks/sample.net
real_display=0

start_us=${EPOCHREALTIME/./}
say() {
    local now=${EPOCHREALTIME/./}
    local ms=$(((now - start_us) / 1000))
    printf '[%3d.%03d] %s\n' $((ms / 1000)) $((ms % 1000)) "$*" | tee -a "$out/timeline.txt"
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

parse_args() {
    while [ $# -gt 0 ]; do
        case $1 in
            --board)
                shift
                exec scripts/board.sh --out "$out/board" --phone "$phone" "$@" ;;
            --display) real_display=1; shift ;;
            -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
            *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
        esac
    done
    [[ $phone =~ ^[0-9+]+$ ]] || { echo "demo: DEMO_PHONE may hold only digits and +: the keypad has no other keys" >&2; exit 2; }
    [[ $code =~ ^[0-9]{4,8}$ ]] || { echo "demo: DEMO_CODE is 4 to 8 digits" >&2; exit 2; }
}

# --- install and build -------------------------------------------------------
build_programs() {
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
        cmake --build "$build" --target alarmpanel alarmpanel-geometry gateway-sim sms-sim reader-sim centre-sim -- -j2 >/dev/null
    fi
    panel_bin=$build/app/alarmpanel
    geometry_bin=$build/app/alarmpanel-geometry
    gateway_bin=$build/sim/gateway-sim/gateway-sim
    sms_bin=$build/sim/sms-sim/sms-sim
    reader_bin=$build/sim/reader-sim/reader-sim
    local b
    for b in "$panel_bin" "$geometry_bin" "$gateway_bin" "$sms_bin" "$reader_bin"; do
        [ -x "$b" ] || die "missing $b; build first"
    done
    choose_centre
}

# The monitoring centre's receiver: the independent one (the npm package the centre link's
# interoperability test pins, run by Node with app/tests/centre-interop/receiver.js) when Node
# has it, else centre-sim. npm installs the package into the build folder once, as that test
# does; without npm or a network the demo goes on with centre-sim.
centre_sim_bin=$build/sim/centre-sim/centre-sim
receiver_js=$root/app/tests/centre-interop/receiver.js
receiver_package=$(sed -n 's/^constexpr char Package\[\] = "\(.*\)";$/\1/p' app/tests/test_centreinterop.cpp)
receiver_installed() { [ -f "$receiver_dir/node_modules/iobroker.sia/build/lib/sia.js" ]; }
choose_centre() {
    centre_kind=centre-sim
    receiver_dir=$(realpath -m "$build/centre-interop")
    if [ "${DEMO_CENTRE:-}" != centre-sim ] && command -v node >/dev/null; then
        if ! receiver_installed && [ -z "${DEMO_NO_BUILD:-}" ] && [ -n "$receiver_package" ] &&
            command -v npm >/dev/null; then
            say "installing the independent centre receiver ($receiver_package) with npm into $receiver_dir"
            mkdir -p "$receiver_dir"
            timeout 180 npm install --prefix "$receiver_dir" --no-audit --no-fund --ignore-scripts \
                "$receiver_package" >"$receiver_dir/npm.log" 2>&1 || say "npm install failed (see $receiver_dir/npm.log)"
        fi
        receiver_installed && centre_kind=receiver
    fi
    if [ "$centre_kind" = centre-sim ]; then
        [ -x "$centre_sim_bin" ] || die "missing $centre_sim_bin; build first"
    fi
}

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The output folder, emptied of an earlier run's files. The panel keeps the
# applied number under XDG_CONFIG_HOME and its SMS outbox and history under
# XDG_STATE_HOME: folders of the demo's own, empty at each run (a stored number
# would prefill the keypad field).
prepare_out() {
    mkdir -p "$out"
    rm -f "$out"/*.png "$out"/*.log "$out"/sms.jsonl "$out"/.gateway.in "$out"/.sms.in "$out"/.reader.in "$out"/.centre.in \
        "$out"/mqtt.txt "$out"/mosquitto.conf
    export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$out/.runtime}
    if [ ! -d "$XDG_RUNTIME_DIR" ]; then
        mkdir -p "${XDG_RUNTIME_DIR%/*}"
        mkdir -m 700 "$XDG_RUNTIME_DIR"
    fi
    panel_config=$out/config
    panel_state=$out/state
    shots=$out/.shots
    rm -rf "$panel_config" "$panel_state" "$shots"
    mkdir -p "$shots" "$panel_config/alarmpanel"
}

# Short delays for the arming act, and names for the two sensors. Without a user code the
# delays change nothing; the names show in the history from the start.
write_settings() {
    cat >"$panel_config/alarmpanel/alarmpanel.conf" <<EOF2
[arming]
exitDelay=5
entryDelay=10

[sensors]
${sensor_addr[presence]}\\name=Hall
${sensor_addr[gas]}\\name=Kitchen
EOF2
}

# --- everything started below is stopped on exit, by pid ----------------------
xvfb_pid='' sms_pid='' gateway_pid='' panel_pid='' gw_fd='' sms_fd='' reader_pid='' reader_fd=''
broker_pid='' watcher_pid='' centre_pid='' centre_fd=''
cleanup() {
    set +e
    [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null
    [ -n "$gw_fd" ] && exec {gw_fd}>&-
    [ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null
    [ -n "$sms_fd" ] && exec {sms_fd}>&-
    [ -n "$sms_pid" ] && kill "$sms_pid" 2>/dev/null
    [ -n "$reader_fd" ] && exec {reader_fd}>&-
    [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null
    [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null
    [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null
    [ -n "$centre_pid" ] && kill "$centre_pid" 2>/dev/null
    [ -n "$centre_fd" ] && exec {centre_fd}>&-
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$shots" "$out/.gateway.in" "$out/.sms.in" "$out/.reader.in" "$out/.centre.in" "$out/.runtime"
}

# --- display -----------------------------------------------------------------
display_ok() { xdotool getdisplaygeometry >/dev/null 2>&1; }
# A virtual X server of the demo's own, unless --display asks for the real one.
start_display() {
    if [ "$real_display" = 1 ]; then
        { [ -n "${DISPLAY:-}" ] && display_ok; } || die "--display: no X display answers at DISPLAY=${DISPLAY:-}"
        say "using your display $DISPLAY: the demo moves your mouse pointer and clicks into the panel; leave the mouse alone until it ends"
        return
    fi
    rm -f "$out/.display"
    Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$out/.display" 2>"$out/xvfb.log" &
    xvfb_pid=$!
    wait_until 10 test -s "$out/.display" || die "Xvfb did not start (see $out/xvfb.log)"
    DISPLAY=:$(cat "$out/.display")
    export DISPLAY
    rm -f "$out/.display"
    wait_until 10 display_ok || die "Xvfb display $DISPLAY does not answer"
    say "started a virtual X server on $DISPLAY (Xvfb); scripts/demo.sh --display uses yours"
}

# --- simulators ----------------------------------------------------------------
# The sample network's sensors as the board's scenario plays them: kind, node
# address, picture label (scripts/board/story.py holds the table).
declare -A sensor_addr sensor_label
read_sensors() {
    local kind addr label _text
    while IFS=$'\t' read -r kind addr label _text; do
        sensor_addr[$kind]=$addr
        sensor_label[$kind]=$label
    done < <(python3 scripts/board/story.py sensors)
    { [ -n "${sensor_addr[presence]:-}" ] && [ -n "${sensor_addr[gas]:-}" ]; } || die "no sensor table from scripts/board/story.py"
}

start_simulators() {
    # The SMS simulator, too, takes commands from a pipe: incoming SMS for the panel.
    mkfifo "$out/.sms.in"
    "$sms_bin" --host 127.0.0.1 --log "$out/sms.jsonl" <"$out/.sms.in" >"$out/sms-sim.log" 2>&1 &
    sms_pid=$!
    exec {sms_fd}>"$out/.sms.in"
    wait_until 10 grep -q '^listening on' "$out/sms-sim.log" || die "sms-sim did not start (see $out/sms-sim.log)"
    say "SMS daemon simulator: $(head -n 1 "$out/sms-sim.log")"
    # The gateway simulator reads its commands from a pipe that this script writes.
    mkfifo "$out/.gateway.in"
    "$gateway_bin" --host 127.0.0.1 --network "$network" <"$out/.gateway.in" >"$out/gateway-sim.log" 2>&1 &
    gateway_pid=$!
    exec {gw_fd}>"$out/.gateway.in"
    wait_until 10 grep -q 'listening on' "$out/gateway-sim.log" || die "gateway-sim did not start (see $out/gateway-sim.log)"
    say "gateway simulator: $(grep -m 1 'listening on' "$out/gateway-sim.log"), network $(basename "$network")"
    # A 125 kHz tag reader on a pseudo-terminal: the bytes written to its pipe are the tags read.
    mkfifo "$out/.reader.in"
    "$reader_bin" --mode raw --chunk 64 --pace 0 <"$out/.reader.in" >"$out/reader-sim.log" 2>&1 &
    reader_pid=$!
    exec {reader_fd}>"$out/.reader.in"
    wait_until 10 grep -q '^/dev/' "$out/reader-sim.log" || die "reader-sim did not start (see $out/reader-sim.log)"
    reader_tty=$(grep -m 1 '^/dev/' "$out/reader-sim.log")
    say "tag reader simulator: a 125 kHz reader on $reader_tty"
    start_broker
    mkfifo "$out/.centre.in"
    exec {centre_fd}<>"$out/.centre.in"
    centre_host=$(python3 -c 'import random; print("127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254)))')
    start_centre
}

# The installer adds the tag reader and the broker to the settings, and starts the panel again
# (the panel reads them at its start; its arming state comes back from its database).
configure_links() {
    say "-- the installer configures the tag reader ($reader_tty)${mqtt_port:+, the MQTT broker} and the monitoring centre ($centre_host:$centre_port) and restarts the panel"
    printf '\n[tags]\nreader=125k\ndevice=%s\n' "$reader_tty" >>"$panel_config/alarmpanel/alarmpanel.conf"
    [ -n "${mqtt_port:-}" ] && printf '\n[mqtt]\nhost=127.0.0.1\nport=%s\nid=demo\n' "$mqtt_port" >>"$panel_config/alarmpanel/alarmpanel.conf"
    # A NULL frame after 1 s of quiet and the path failed after 5 s without an answer (90 and
    # 180 s by default), so that the outage fits in a few seconds. Not less: the independent
    # receiver closes the connection after its NAK to each NULL, and connecting again leaves up
    # to 3 s between its answers.
    printf '\n[centre]\nhost=%s\nport=%s\naccount=%s\nackTimeout=2\npollEvery=1\nfailAfter=5\n' \
        "$centre_host" "$centre_port" "$centre_account" >>"$panel_config/alarmpanel/alarmpanel.conf"
    python3 scripts/demo/close_window.py "$wid" || true
    wait_until 10 panel_gone || die "the panel did not close"
    wait "$panel_pid" 2>/dev/null || true
    show_panel_log
    start_panel
    wait_state disarmed 10
    screenshot 13b-links-configured
}

# Debian's mosquitto, when installed: a broker of the demo's own on a free port of 127.0.0.1,
# the panel publishing to it, and mosquitto_sub watching everything it says.
start_broker() {
    if ! command -v mosquitto >/dev/null || ! command -v mosquitto_sub >/dev/null; then
        say "no mosquitto installed: the panel publishes to no broker (apt-get install mosquitto mosquitto-clients)"
        return 0
    fi
    mqtt_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' "$mqtt_port" "$(id -un)" >"$out/mosquitto.conf"
    mosquitto -c "$out/mosquitto.conf" >"$out/mosquitto.log" 2>&1 &
    broker_pid=$!
    wait_until 10 port_taken "$mqtt_port" || die "mosquitto did not start (see $out/mosquitto.log)"
    mosquitto_sub -h 127.0.0.1 -p "$mqtt_port" -v -t 'alarmpanel/#' -t 'homeassistant/#' >"$out/mqtt.txt" 2>&1 &
    watcher_pid=$!
    say "MQTT broker: mosquitto on 127.0.0.1:$mqtt_port; a watcher (mosquitto_sub) takes down what the panel publishes"
}

# The centre's receiver on the demo's private loopback address, its lines in centre.log: at
# its first start on a free port, later on the same one (where the panel looks for it). Its
# standard input is a pipe the demo keeps open (the receiver ends at the end of its input).
centre_account=1234 centre_port=0
centre_up() { [ "$(grep -c '^listening' "$out/centre.log" 2>/dev/null || true)" -ge "$1" ]; }
centre_starts=0
start_centre() {
    centre_starts=$((centre_starts + 1))
    if [ "$centre_kind" = receiver ]; then
        node "$receiver_js" "$receiver_dir" tcp "$centre_host:$centre_port" "$centre_account" \
            <"$out/.centre.in" >>"$out/centre.log" 2>>"$out/centre-err.log" &
    else
        "$centre_sim_bin" --host "$centre_host" --port "$centre_port" \
            <"$out/.centre.in" >>"$out/centre.log" 2>>"$out/centre-err.log" &
    fi
    centre_pid=$!
    wait_until 15 centre_up "$centre_starts" || die "the centre's receiver did not start (see $out/centre-err.log)"
    centre_port=$(grep '^listening' "$out/centre.log" | tail -n 1 | sed 's/.*[ :]//')
    if [ "$centre_kind" = receiver ]; then
        say "monitoring centre: the independent receiver ($receiver_package, Node) on $centre_host:$centre_port"
    else
        say "monitoring centre: centre-sim on $centre_host:$centre_port (Node or the receiver package is missing)"
    fi
}
stop_centre() {
    [ -n "$centre_pid" ] || return 0
    kill "$centre_pid" 2>/dev/null
    wait "$centre_pid" 2>/dev/null || true
    centre_pid=''
}

# What the centre received and answered, once each. centre-sim prints its own line; the
# receiver's JSON lines are put in words. The NULL frames that supervise the path (one after
# each second of quiet here) stay in centre.log; the receiver wants data in every frame, so to
# it a NULL's empty data field is an error.
centre_seen=0
centre_text() {
    if [ "$centre_kind" = receiver ]; then
        python3 -c 'import json, sys
m = json.loads(sys.argv[1])
if "error" in m:
    print("NULL" if m["error"].startswith("Incorrect format of data message ]") else "not understood (NAK): " + m["error"][:120])
else:
    print("%s %s #%s [%s] _%s -> ACK" % (m["id"], m["seq"], m["act"], m["data"], m["ts"]))' "$1" 2>/dev/null
    else
        printf '%s\n' "$1"
    fi
}
show_centre() {
    local line text
    [ -f "$out/centre.log" ] || return 0
    while IFS= read -r line; do
        [[ $line == listening* ]] && continue
        text=$(centre_text "$line")
        [[ $text == NULL || $text == *' NULL '* ]] && continue
        say "centre  received by the centre: $text"
    done < <(tail -n "+$((centre_seen + 1))" "$out/centre.log")
    centre_seen=$(wc -l <"$out/centre.log")
}
# centre_heard CODE N SECONDS: waits up to SECONDS until the centre received N events of the
# SIA code (CL, OP, GA, ...), then prints its lines.
centre_count() { grep -c "|N$1" "$out/centre.log" || true; }
centre_at_least() { [ "$(centre_count "$1")" -ge "$2" ]; }
centre_heard() {
    wait_until "$3" centre_at_least "$1" "$2" || say "(the centre received no $1 within $3 s)"
    show_panel_log
    show_centre
}
# The centre's line of alarmpanel --status --json.
centre_line() { panel_cli --status --json 2>/dev/null | python3 -c 'import json, sys; print(json.load(sys.stdin).get("centre", ""))' 2>/dev/null; }
centre_line_is() { [[ $(centre_line) == "$1"* ]]; }
sms_in() { printf '%s\n' "$*" >&"$sms_fd"; }
tag_at_reader() { printf '%b' "$1" >&"$reader_fd"; }

gw() { printf '%s\n' "$*" >&"$gw_fd"; }

# --- the timeline --------------------------------------------------------------
# Reports: the command goes to the gateway simulator; the timeline shows the
# message it put on the wire ("> [N client(s)] $WC:84:...").
sent_count() { grep -c '^> ' "$out/gateway-sim.log" || true; }
sent_more_than() { [ "$(sent_count)" -gt "$1" ]; }
report() {  # report presence|gas on|off
    local before wire state=all-clear
    [ "$2" = on ] && state=ALARM
    before=$(sent_count)
    gw "$1 ${sensor_addr[$1]} $2"
    wait_until 5 sent_more_than "$before" || die "gateway-sim sent no report"
    wire=$(grep '^> ' "$out/gateway-sim.log" | sed -n "$((before + 1))p" | sed 's/^> \[[^]]*\] //; s/^> //; s/\\0$//')
    say "report  $(printf '%-8s %-9s' "$1" "$state") sensor ${sensor_addr[$1]}  $wire"
}

# SMS at the SMS daemon, printed once each.
sms_seen=0
sms_count() { grep -c '^SMS to ' "$out/sms-sim.log" || true; }
sms_at_least() { [ "$(sms_count)" -ge "$1" ]; }
show_sms() {
    local n
    n=$(sms_count)
    while ((sms_seen < n)); do
        sms_seen=$((sms_seen + 1))
        say "SMS     received by the SMS daemon: $(grep '^SMS to ' "$out/sms-sim.log" | sed -n "${sms_seen}p")"
    done
}

# The panel's log lines (categories alarmpanel.gateway, .alarm, .sms) not shown
# yet. The SMS daemon receives an SMS before the panel hears it was sent, so the
# SMS received so far come just before the panel's "... SMS to N sent".
panel_lines_seen=0
show_panel_log() {
    local lines n line
    [ -f "$out/alarmpanel.log" ] || return 0
    lines=$(grep '^alarmpanel\.' "$out/alarmpanel.log" || true)
    [ -n "$lines" ] || return 0
    n=$(printf '%s\n' "$lines" | wc -l)
    while ((panel_lines_seen < n)); do
        panel_lines_seen=$((panel_lines_seen + 1))
        line=$(printf '%s\n' "$lines" | sed -n "${panel_lines_seen}p")
        # The independent receiver closes the connection after its NAK to each NULL frame:
        # the link connecting again every second stays in the log while that receiver runs.
        [[ -n $centre_pid && $line == 'alarmpanel.centre: connection to the centre lost'* ]] && continue
        [[ $line == *' SMS to '*' sent' ]] && show_sms
        say "panel   $line"
    done
}
sent_at_least() { [ "$(grep -c ' SMS to .* sent$' "$out/alarmpanel.log" || true)" -ge "$1" ]; }
# sms_episode SECONDS: waits up to SECONDS for the next SMS, at the SMS daemon and
# in the panel's log, then prints the timeline up to it.
sms_total=0
sms_episode() {
    sms_total=$((sms_total + 1))
    wait_until "$1" sms_at_least "$sms_total" || true
    wait_until 5 sent_at_least "$sms_total" || true
    show_panel_log
    show_sms
}

# in_cause_order: true when, in the timeline, no panel episode starts before a
# report of an alarm and the SMS daemon receives no SMS before the panel queued it.
in_cause_order() {
    awk '/\] report .* ALARM /        { alarms++ }
         /\] panel .*episode started/ { if (++episodes > alarms) bad = 1 }
         /\] panel .* SMS to .* queued/ { queued++ }
         /\] SMS +received/           { if (++received > queued) bad = 1 }
         END { exit bad }' "$out/timeline.txt"
}

# --- the panel -------------------------------------------------------------------
# start_panel: the panel registered with the gateway, its window found ($wid) and
# where its widgets are in it (geo).
declare -A geo
find_window() {
    wid=$(xdotool search --all --onlyvisible --pid "$panel_pid" --name '^Wireless Alarm System$' 2>/dev/null | head -n 1)
    [ -n "$wid" ]
}
start_panel() {
    # The sensors' presence is checked every 2 s here (60 s by default).
    XDG_CONFIG_HOME=$panel_config XDG_STATE_HOME=$panel_state \
        "$panel_bin" --supervise-every 2 -platform xcb >>"$out/alarmpanel.log" 2>&1 &
    panel_pid=$!
    wait_until 20 find_window || die "the panel window did not appear (see $out/alarmpanel.log)"
    say "alarmpanel started (pid $panel_pid), window $wid \"Wireless Alarm System\""
    gw "wait-register 1 10000"
    gw "echo panel registered"
    wait_until 15 grep -q '^panel registered' "$out/gateway-sim.log" || die "the panel did not register with the gateway"
    grep -q 'wait-register: timed out' "$out/gateway-sim.log" && die "the panel did not register with the gateway"
    say "the panel registered with the gateway"
    wait_until 5 grep -q 'registered with the gateway' "$out/alarmpanel.log" || true
    show_panel_log
    local WIDTH HEIGHT name x y w h
    eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    while read -r name x y w h; do geo[$name]="$x $y $w $h"; done < <("$geometry_bin" -platform xcb "$WIDTH" "$HEIGHT" 2>/dev/null)
    [ -n "${geo[${sensor_label[presence]}]:-}" ] || die "no widget geometry from $geometry_bin"
}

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
    if [ "$3" = shown ]; then
        picture_shown "$1" "$2"
    elif picture_shown "$1" "$2"; then
        return 1
    fi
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
screenshot() {  # screenshot NAME: the window as it is now, as $out/NAME.png
    shoot "$out/$1.png"
    say "screenshot $out/$1.png"
}
click() {  # click WIDGET: the left button at the widget's centre, as a finger would
    local x y w h
    read -r x y w h <<<"${geo[$1]}"
    xdotool mousemove --window "$wid" $((x + w / 2)) $((y + h / 2)) click 1
    sleep 0.15
}

# --- the story -----------------------------------------------------------------------
startup() {
    say "-- start-up: the presence picture blinks until a presence sensor reports all-clear"
    capture 00-startup-blinking "${sensor_label[presence]}" shown || say "(no start-up screenshot with the picture shown)"
    report presence off
    report gas off
    capture 01-idle "${sensor_label[presence]}" blank "${sensor_label[gas]}" blank || die "the panel did not go idle"
}

type_number() {
    say "-- the user types $phone on the keypad and presses Apply"
    local i c
    for ((i = 0; i < ${#phone}; i++)); do
        c=${phone:i:1}
        if [ "$c" = + ]; then click numPlusBtn; else click "num${c}Btn"; fi
    done
    click pushButton
    wait_until 5 grep -q 'stored in' "$out/alarmpanel.log" || true
    show_panel_log
    screenshot 02-number-applied
}

# episode KIND SCREENSHOT: four alarm reports a second apart (one SMS, at the
# first), then an all-clear that blanks the picture again.
episode() {
    local kind=$1 label=${sensor_label[$1]}
    say "-- $kind episode: the sensor reports an alarm once a second for 4 s"
    report "$kind" on
    sms_episode 10
    capture "$2" "$label" shown || die "the $kind picture did not blink"
    for _ in 1 2 3; do sleep 1; report "$kind" on; done
    sleep 2  # no SMS expected: one per episode
    show_panel_log
    show_sms
    report "$kind" off
    wait_until 5 label_blank "$label" || die "the $kind picture kept blinking"
    show_panel_log
    say "the $kind picture is blank again; the next episode will send a new SMS"
}

trouble() {
    say "-- trouble: the gas sensor ${sensor_addr[gas]} drops out of the sensor network"
    gw "leave ${sensor_addr[gas]}"
    sms_episode 15
    screenshot 05-sensor-missing
    say "-- the gas sensor is back in the network"
    gw "join ${sensor_addr[gas]}"
    sms_episode 15
}

# --- arming ------------------------------------------------------------------------------
panel_cli() { XDG_CONFIG_HOME=$panel_config XDG_STATE_HOME=$panel_state "$panel_bin" "$@"; }
# The state word, as alarmpanel --status --json tells it from the running panel.
arm_state() { panel_cli --status --json 2>/dev/null | python3 -c 'import json, sys; print(json.load(sys.stdin)["state"])' 2>/dev/null; }
state_is_now() { [ "$(arm_state)" = "$1" ]; }
wait_state() {  # wait_state WORD SECONDS
    wait_until "$2" state_is_now "$1" || die "the panel is $(arm_state), not $1"
    show_panel_log
    say "state   $(panel_cli --status 2>/dev/null | head -n 1)"
    # The window grows when the arming bar or the alarm banner appears.
    arming_geometry
}
# Where the widgets are now that the arming bar is shown (at the window's size now, after the
# layout settled), and where the code page puts its keys.
arming_geometry() {
    sleep 0.2
    local WIDTH HEIGHT name x y w h
    eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    while read -r name x y w h; do geo[$name]="$x $y $w $h"; done < <("$geometry_bin" --with-users -platform xcb "$WIDTH" "$HEIGHT" 2>/dev/null)
    [ -n "${geo[codeKeyOK]:-}" ] || die "no code page geometry from $geometry_bin --with-users"
}
# code_page BUTTON [SHOT]: the button, then the code on the code page (a screenshot of the
# dots when SHOT is given), then OK.
code_page() {
    local i
    click "$1"
    for ((i = 0; i < ${#code}; i++)); do click "codeKey${code:i:1}"; done
    [ -n "${2:-}" ] && screenshot "$2"
    click codeKeyOK
}
no_new_sms() {  # no_new_sms WHAT: the SMS daemon got none since the last one shown
    show_panel_log
    [ "$(sms_count)" -eq "$sms_seen" ] || die "an SMS went out for $1"
    say "no SMS for $1"
}

arming() {
    say "-- a household: the user anna is added (alarmpanel --user add anna, the code on standard input)"
    printf '%s\n' "$code" | panel_cli --user add anna 2>&1 | while IFS= read -r line; do say "cli     $line"; done
    wait_state armed_away 10
    screenshot 06-first-user-armed-away
    say "-- anna disarms by touch: Disarm, her code on the code page (dots, never digits), OK"
    code_page disarmButton 07-code-page
    wait_state disarmed 10
    screenshot 08-disarmed
    say "-- anna arms away by touch; the exit delay (5 s here) counts down"
    code_page armAwayButton
    wait_state arming 10
    screenshot 09-exit-delay
    wait_state armed_away 15
    screenshot 10-armed-away
    say "-- she comes home: a presence alarm starts the entry delay (10 s here); she disarms in time"
    report presence on
    wait_state pending 10
    screenshot 11-entry-delay
    code_page disarmButton
    wait_state disarmed 10
    report presence off
    wait_until 5 label_blank "${sensor_label[presence]}" || die "the presence picture kept blinking"
    no_new_sms "the entry delay disarmed in time"
    say "-- disarmed, someone walks past the presence sensor: the picture blinks, nothing is sent"
    report presence on
    capture 12-presence-while-disarmed "${sensor_label[presence]}" shown || die "the presence picture did not blink"
    sleep 2  # an SMS would have gone by now
    no_new_sms "presence while disarmed"
    report presence off
    wait_until 5 label_blank "${sensor_label[presence]}" || die "the presence picture kept blinking"
    say "-- disarmed, the kitchen's gas sensor alarms: gas is watched in every state"
    report gas on
    sms_episode 10
    capture 13-gas-while-disarmed "${sensor_label[gas]}" shown || die "the gas picture did not blink"
    report gas off
    wait_until 5 label_blank "${sensor_label[gas]}" || die "the gas picture kept blinking"
    show_panel_log
}

# --- from afar and at the door --------------------------------------------------------------
remote() {
    say "-- anna asks by SMS from the alarm number: \"$code STATUS\" (the code never reaches a log)"
    sms_in "sms $phone now $code STATUS"
    sms_episode 10
    say "-- a stranger sends \"$code DISARM\" from +4915550000: nothing runs, nothing is answered"
    sms_in "sms +4915550000 now $code DISARM"
    wait_until 5 grep -q 'ignored' "$out/alarmpanel.log" || true
    sleep 1  # an answer would have gone by now
    no_new_sms "the stranger"
    say "-- anna's tag is enrolled (alarmpanel --user tag anna 0a:1b:2c:3d:4e)"
    panel_cli --user tag anna 0a:1b:2c:3d:4e 2>&1 | while IFS= read -r line; do say "cli     $line"; done
    say "-- anna holds her tag at the reader: disarmed, so it arms away"
    tag_at_reader '\x0a\x1b\x2c\x3d\x4e'
    wait_state arming 10
    screenshot 14-armed-by-tag
    sleep 3.5  # the same tag within 3 s is one presentation
    say "-- and again: it disarms"
    tag_at_reader '\x0a\x1b\x2c\x3d\x4e'
    wait_state disarmed 10
    screenshot 15-disarmed-by-tag
}

# --- the monitoring centre ----------------------------------------------------------------
# The panel reports to the centre since the restart: anna's disarm by tag went there already.
centre_act() {
    say "-- the monitoring centre: anna's disarm by tag reached it (OP, user 1)"
    centre_heard OP 1 10
    say "status  $(centre_line)"
    say "-- anna arms away from the command line (alarmpanel --arm away, the code on standard input)"
    printf '%s\n' "$code" | panel_cli --arm away 2>&1 | while IFS= read -r line; do say "cli     $line"; done
    wait_state arming 10
    wait_state armed_away 15
    centre_heard CL 1 10
    say "status  $(centre_line)"
    say "-- the centre's receiver stops: after 5 s without an answer the path has failed"
    stop_centre
    show_panel_log
    wait_until 15 centre_line_is "Centre: not reachable since" || die "the panel's centre line is \"$(centre_line)\""
    sms_episode 10
    say "status  $(centre_line)"
    screenshot 16-centre-not-reachable
    say "-- meanwhile anna disarms (alarmpanel --disarm): the centre is owed the opening"
    printf '%s\n' "$code" | panel_cli --disarm 2>&1 | while IFS= read -r line; do say "cli     $line"; done
    wait_state disarmed 10
    say "-- the receiver is back on $centre_host:$centre_port: the owed events arrive in order"
    start_centre
    centre_heard YK 1 20
    sms_episode 10
    show_centre
    wait_until 5 centre_line_is "Centre: connected, last ACK" || true
    say "status  $(centre_line)"
    say "-- disarmed, the kitchen's gas sensor alarms: its SMS, and the centre hears of it at once"
    report gas on
    sms_episode 10
    centre_heard GA 1 10
    report gas off
    wait_until 5 label_blank "${sensor_label[gas]}" || die "the gas picture kept blinking"
    centre_heard GH 1 10
}

# What the watcher saw on the broker, with the events one a line.
show_mqtt() {
    [ -n "$watcher_pid" ] || return 0
    kill "$watcher_pid" 2>/dev/null
    wait "$watcher_pid" 2>/dev/null || true
    watcher_pid=''
    say "-- what a watcher saw on the MQTT broker ($(wc -l <"$out/mqtt.txt") messages; mqtt.txt): retained topics and the events"
    grep -E '^alarmpanel/demo/(availability|state|trouble|sensor/)' "$out/mqtt.txt" | sort -u | cut -c1-160 |
        while IFS= read -r line; do say "mqtt    $line"; done
    grep -E '^alarmpanel/demo/event ' "$out/mqtt.txt" | tail -n 8 | cut -c1-160 |
        while IFS= read -r line; do say "mqtt    $line"; done
    say "mqtt    $(grep -c '^homeassistant/' "$out/mqtt.txt") discovery configurations for a home-automation hub"
}

# --- stop --------------------------------------------------------------------------------
panel_gone() { ! kill -0 "$panel_pid" 2>/dev/null; }
close_panel() {
    say "-- closing the panel as a window manager would (WM_DELETE_WINDOW)"
    python3 scripts/demo/close_window.py "$wid" || true
    if wait_until 10 panel_gone; then
        local status=0
        wait "$panel_pid" 2>/dev/null || status=$?
        panel_pid=''
        say "alarmpanel exited with status $status"
    else
        say "alarmpanel did not close; stopping it"
    fi
    show_panel_log
    if grep -qF "\$WC:03:" "$out/gateway-sim.log"; then say "the panel unregistered from the gateway (\$WC:03:)"; fi
    say "-- the panel's history (alarmpanel --history)"
    XDG_STATE_HOME=$panel_state "$panel_bin" --history 2>&1 | tee "$out/history.txt" | sed 's/^/history /' |
        while IFS= read -r line; do say "$line"; done
}

stop_simulators() {
    gw "quit"
    exec {gw_fd}>&-
    gw_fd=''
    wait "$gateway_pid" 2>/dev/null || true
    gateway_pid=''
    sms_in quit
    exec {sms_fd}>&-
    sms_fd=''
    if kill "$sms_pid" 2>/dev/null; then wait "$sms_pid" 2>/dev/null || true; fi
    sms_pid=''
    exec {reader_fd}>&-
    reader_fd=''
    if kill "$reader_pid" 2>/dev/null; then wait "$reader_pid" 2>/dev/null || true; fi
    reader_pid=''
    if [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null; then wait "$broker_pid" 2>/dev/null || true; fi
    broker_pid=''
    stop_centre
    exec {centre_fd}>&-
    centre_fd=''
    say "simulators stopped"
}

# summary: the files, then the verdict: nine SMS, the centre's events, the timeline in cause
# order.
summary() {
    local n c missing=''
    n=$(sms_count)
    echo
    echo "Screenshots and logs in $out:"
    find "$out" -mindepth 1 -maxdepth 1 ! -name '.*' -printf '  %f\n' | sort
    if [ "$n" -ne 9 ]; then
        echo "expected 9 SMS (one per episode sent, two trouble reports, one answer, the centre's path failed and back), the SMS daemon received $n" >&2
        exit 1
    fi
    # The opening by tag, the closing, the path's failure, the opening owed meanwhile, the
    # path's restore, the gas alarm and its restore.
    for c in OP CL YC YK GA GH; do centre_at_least "$c" 1 || missing+=" $c"; done
    centre_at_least OP 2 || missing+=" OP (the second)"
    [ -z "$missing" ] || { echo "the centre did not receive:$missing (see $out/centre.log)" >&2; exit 1; }
    in_cause_order || { echo "the timeline is out of cause order (see $out/timeline.txt)" >&2; exit 1; }
    echo "2 alarm episodes and a sensor out and back: 4 SMS, one per episode and one per trouble."
    echo "Armed and disarmed by touch; an entry delay disarmed in time and presence while disarmed: no SMS; gas while disarmed: 1 SMS."
    echo "STATUS by SMS: 1 answer; a stranger's command: nothing; armed and disarmed with a tag."
    echo "The monitoring centre ($([ "$centre_kind" = receiver ] && echo "$receiver_package" || echo centre-sim)): the openings, the closing and the gas alarm; out for a few seconds (2 SMS), then the owed events in order."
}

main() {
    parse_args "$@"
    mkdir -p "$out"
    : >"$out/timeline.txt"
    build_programs
    port_taken 17239 && die "127.0.0.1:17239 is in use (a gateway daemon?); stop it first"
    port_taken 29255 && die "127.0.0.1:29255 is in use (an SMS daemon?); stop it first"
    prepare_out
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    read_sensors
    write_settings
    start_display
    start_simulators
    start_panel
    startup
    type_number
    episode presence 03-presence-alarm
    episode gas 04-gas-alarm
    trouble
    arming
    configure_links
    remote
    centre_act
    close_panel
    show_mqtt
    stop_simulators
    summary
}

main "$@"
