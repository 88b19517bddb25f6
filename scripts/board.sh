#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The board in a box: boots an emulated ARM board with the project's packages installed and
# plays the alarm scenario on it.
#
#   scripts/board.sh [--arch armhf|arm64] [--vnc N] [--out DIR] [--phone NUMBER] [--timeout S]
#
# Assembles the guest from Debian packages (kernel, busybox, udev, fonts, the shared libraries
# the programs need) and the project's own .deb files of build/<arch>/packages (all but the
# -dev ones, unpacked as dpkg would place them), boots it with qemu-system-arm (virt machine,
# virtio-gpu at 800x480 as the screen, virtio-tablet as the touch screen, three 16550 UARTs
# bridged to reader-sim on the host, QMP), then runs the simulators and alarmpanel with the
# command line of its installed systemd unit, types the number by touch, plays a presence and a
# gas episode, reads a card and a tag stream through the UARTs, adds a first user and disarms
# and arms away by touch with the code (each state checked with alarmpanel --status --json),
# checks that the window with a user fits the screen, disarms and arms by SMS command (and
# ignores a stranger's), stops the panel with SIGTERM, starts it again with the 125 kHz reader
# at the door on a third UART, disarms and arms it with an enrolled tag, and prints the
# figures (the start-up also with a user, one code check's cost, tag read to the state
# shown). One line per step; exit status 0 only when every check passed.
#
#   --arch A      armhf (default) or arm64 (cortex-a53)
#   --vnc N       show the screen on VNC display 127.0.0.1:N (port 5900+N) while it runs
#   --out DIR     screenshots and logs (default build/board/<arch>/out)
#   --phone N     number typed on the keypad (default 13800138000)
#   --timeout S   watchdog for the whole boot and scenario (default 300; 1500 with --systemd)
#   --build       build and package again first (incremental), even when packages exist
#   --panel-args A  added to the panel's command line from the unit (for experiments, e.g.
#                 --panel-args "-plugin evdevtouch:/dev/input/event1")
#   --starts N    starts of the panel, of the panel with a user and of the empty Qt program,
#                 in turn, for the start-up figures (medians; default 5)
#   --icount S    QEMU's instruction-counting mode (-icount shift=S,sleep=off; S 0..10 or auto):
#                 guest time follows the executed instructions, not the host's load. Only with
#                 --figures-only (the scenario's wall-clock waits do not hold in it)
#   --figures-only  boot, then only the start-up, memory and idle figures (scripts/bench.sh board)
#   --systemd     the board as shipped instead: Debian 12 with systemd as PID 1 on a virtio
#                 disk, the packages installed with dpkg -i, the panel run by its unit, arming
#                 by touch, MQTT to Debian's mosquitto in the guest (an event owed to the
#                 stopped broker published once after a power cut while armed away), the
#                 monitoring centre through centre-sim's unit (an alarm ACKed; with the
#                 centre stopped the alarm still by SMS, the trouble SMS, and the alarm taken
#                 once after the cut), SMS commands and the tag after the cut, upgrade and
#                 purge (scripts/board/disk_image.py, run_systemd.py). The disk
#                 image is built once (about 14 min) into $ALARM_BOARD_IMAGE_CACHE/<arch>
#                 (default /var/cache/alarmpanel-board/<arch>) and booted through an overlay.
#                 Three boots: the fresh image, the run, and the boot after the power cut.
#   --figures     with --systemd: also the boot-time figures, median of 3 boots with the panel
#                 and 3 without (four boots more; scripts/bench.sh systemd-board)
#   --image-only  with --systemd: only make sure the disk image is built, then end (CI builds
#                 it beside the compile stages; needs no project package)
#
# Downloads are kept in build/board-cache/<arch>; the assembled guest in build/board/<arch>.
# Missing project packages are built (cross build of the arch preset, then cpack), under the
# shared build lock (scripts/lib.sh); existing ones are used as they are (scripts/test.sh
# makes them fresh just before), unless --build is given. One board run at a time per arch.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck disable=SC1091  # scripts/lib.sh is checked on its own
. scripts/lib.sh
root=$PWD

arch=armhf vnc='' out='' phone=13800138000 timeout='' panel_args='' rebuild=0 systemd=0 image_only=0 boots=1
figure_args=()
parse_args() {
    while [ $# -gt 0 ]; do
        case $1 in
            --arch) arch=$2; shift 2 ;;
            --vnc) vnc=$2; shift 2 ;;
            --out) out=$2; shift 2 ;;
            --phone) phone=$2; shift 2 ;;
            --timeout) timeout=$2; shift 2 ;;
            --panel-args) panel_args=$2; shift 2 ;;
            --build) rebuild=1; shift ;;
            --starts|--icount) figure_args+=("$1" "$2"); shift 2 ;;
            --figures-only) figure_args+=("$1"); shift ;;
            --systemd) systemd=1; shift ;;
            --image-only) systemd=1 image_only=1; shift ;;
            --figures) boots=3; shift ;;
            -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
            *) echo "board: unknown option $1 (see --help)" >&2; exit 2 ;;
        esac
    done
    case $arch in
        armhf) triplet=arm-linux-gnueabihf qemu=qemu-system-arm ;;
        arm64) triplet=aarch64-linux-gnu qemu=qemu-system-aarch64 ;;
        *) echo "board: unknown architecture $arch" >&2; exit 2 ;;
    esac
    [[ $phone =~ ^[0-9+]+$ ]] || { echo "board: the keypad has only digits and +" >&2; exit 2; }
}

start_us=${EPOCHREALTIME/./}
elapsed_ms() { echo $(((${EPOCHREALTIME/./} - start_us) / 1000)); }
step() {
    local ms
    ms=$(elapsed_ms)
    printf '[%6s] %s\n' "$((ms / 1000)).$((ms % 1000 / 100))" "$*"
}
die() {
    step "FAIL  $*"
    exit 1
}

# The systemd board's disk image: cached, built once.
disk_image() {
    scripts/deps.sh board-image >/dev/null
    image=${ALARM_BOARD_IMAGE_CACHE:-/var/cache/alarmpanel-board}/$arch
    step "..    disk image in $image (built once, about 14 min under TCG)"
    summary=$(python3 scripts/board/disk_image.py --arch "$arch" --cache "$image") ||
        die "disk image (see $image/build.log)"
    step "ok    $summary"
}

# The project's packages of the arch, but the -dev ones.
packages() { compgen -G "$build/packages/*.deb" | grep -v -- '-dev' || true; }
# build_packages: the cross build and cpack, under the shared build lock.
build_packages() {
    step "..    building the $arch packages (cross build, then cpack)"
    if [ ! -f "$build/CMakeCache.txt" ]; then
        locked cmake --preset "$arch" -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 ||
            { tail -n 20 "$work/build.log"; die "configure $arch"; }
    fi
    locked cmake --build --preset "$arch" -j 2 >>"$work/build.log" 2>&1 ||
        { tail -n 30 "$work/build.log"; die "build $arch (see $work/build.log)"; }
    rm -f "$build/packages/"*.deb   # no package of an earlier layout stays beside them
    (cd "$build" && locked cpack -G DEB >cpack.log 2>&1) || { tail -n 20 "$build/cpack.log"; die "cpack"; }
}

# empty_widget OUT [LINK ARGS...]: the empty Qt program for the target, built again when its
# source is newer.
empty_widget() {
    local out=$1
    shift
    [ ! -x "$out" ] || [ scripts/board/empty_widget.cpp -nt "$out" ] || return 0
    # shellcheck disable=SC2046  # pkg-config's flags are words
    locked "$triplet-g++" -O2 -Wall -Wextra -fPIC -o "$out" scripts/board/empty_widget.cpp \
        $(PKG_CONFIG_LIBDIR=/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig pkg-config --cflags --libs Qt6Widgets) "$@"
}

# Helpers of the run: first-frame, the empty Qt program (twice), reader-sim on the host.
build_helpers() {
    if [ ! -x "$helpers/first-frame" ] || [ scripts/board/first_frame.c -nt "$helpers/first-frame" ]; then
        locked "$triplet-gcc" -O2 -Wall -Wextra -o "$helpers/first-frame" scripts/board/first_frame.c ||
            die "first-frame for $arch"
    fi
    empty_widget "$helpers/empty-widget" || die "empty-widget for $arch"
    # The same program with the panel's own libraries linked (libtexter brings Qt Network and its
    # Kerberos and proxy libraries): the start-up figures' second reference, what loading them costs.
    empty_widget "$helpers/empty-linked" -Wl,--no-as-needed -lstdc++ -lgcc_s -lc -lsqlite3 \
        -lcrypto -L"$build/meshlink" -lmeshlink -L"$build/texter" -ltexter ||
        die "empty-linked for $arch"
    reader_sim=build/default/sim/reader-sim/reader-sim
    if [ ! -x "$reader_sim" ]; then
        [ -f build/default/CMakeCache.txt ] || locked cmake --preset default >/dev/null
        locked cmake --build --preset default --target reader-sim >/dev/null || die "reader-sim (host)"
    fi
    step "ok    helpers: first-frame, empty-widget, empty-linked, alarmpanel-geometry ($arch); reader-sim (host)"
}

set_vnc_args() {
    vnc_args=()
    [ -z "$vnc" ] || { vnc_args=(--vnc "$vnc"); step "..    screen on VNC 127.0.0.1:$vnc (port $((5900 + vnc)))"; }
}

# The systemd board: the run on an overlay of the cached disk image.
run_systemd() {
    set_vnc_args
    BOARD_ELAPSED=$(elapsed_ms)e-3 \
        exec python3 scripts/board/run_systemd.py --arch "$arch" --image "$image" --work "$work" \
        --out "$out" --debs "${debs[@]}" --geometry "$build/app/alarmpanel-geometry" \
        --network sim/gateway-sim/networks/sample.net --phone "$phone" --timeout "${timeout:-1500}" "${vnc_args[@]}" \
        --reader-sim "$reader_sim" --helpers "$helpers" --boots "$boots"
}

# The busybox board: the guest's root file system as an initramfs, then boot and scenario.
run_busybox() {
    local files=(
        --file "scripts/board/init.sh:/init"
        --file "$helpers/first-frame:/opt/board/bin/first-frame"
        --file "$helpers/empty-widget:/opt/board/bin/empty-widget"
        --file "$helpers/empty-linked:/opt/board/bin/empty-linked"
        --file "$build/app/alarmpanel-geometry:/opt/board/bin/alarmpanel-geometry"
        --file "scripts/board/latency.sh:/opt/board/latency.sh:644"
        --file "sim/gateway-sim/networks/sample.net:/opt/board/sample.net:644"
    )
    summary=$(python3 scripts/board/guest_root.py --arch "$arch" --cache "$cache" --work "$work" \
        --debs "${debs[@]}" "${files[@]}") || die "guest root file system"
    step "ok    guest: $summary"
    set_vnc_args
    BOARD_ELAPSED=$(elapsed_ms)e-3 \
        exec python3 scripts/board/run_board.py --arch "$arch" --work "$work" --out "$out" \
        --reader-sim "$reader_sim" --phone "$phone" --timeout "${timeout:-300}" --panel-args "$panel_args" \
        "${vnc_args[@]}" "${figure_args[@]}"
}

parse_args "$@"
build=build/$arch
cache=$root/build/board-cache/$arch
work=$root/build/board/$arch
[ "$systemd" = 0 ] || work=$root/build/board-systemd/$arch
out=${out:-$work/out}
helpers=$work/helpers
mkdir -p "$cache" "$work" "$helpers"

# qemu-system-arm carries qemu-system-aarch64 too; the target's Qt for the helper programs, and
# its libraries for a build of the packages here.
scripts/deps.sh board "qt6-base-dev:$arch" "libsqlite3-dev:$arch" "libsystemd-dev:$arch" "libssl-dev:$arch" "libmosquitto-dev:$arch" >/dev/null
step "ok    host tools: $($qemu --version | head -n 1)"
if [ "$systemd" = 1 ]; then
    disk_image
    [ "$image_only" = 0 ] || exit 0
fi
if [ "$rebuild" = 1 ] || [ -z "$(packages)" ] || [ ! -x "$build/app/alarmpanel-geometry" ]; then
    build_packages
fi
mapfile -t debs < <(packages)
[ ${#debs[@]} -gt 0 ] || die "no packages in $build/packages"
step "ok    packages: $(printf '%s ' "${debs[@]##*/}")"
build_helpers
if [ "$systemd" = 1 ]; then run_systemd; else run_busybox; fi
