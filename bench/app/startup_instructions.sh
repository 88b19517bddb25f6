#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions from process start to the first frame, counted by callgrind, for the alarm panel
# and for the empty Qt widget program the board measures it against (scripts/board/
# empty_widget.cpp, built here as bench_empty_widget), both on the offscreen platform. A second
# reference is the same empty program with one focused line edit: the cheapest window that
# shows text, so it pays for the font database as the panel does.
#
#   bench/app/startup_instructions.sh [BUILD_DIR]      (default build/default; RUNS=3)
#
# The first frame is the first QBackingStore::flush: callgrind dumps its counts (all threads)
# when that call returns, and the program is then stopped. Each figure is the median of RUNS
# interleaved starts. The panel gets a database and settings in a fresh folder, and daemon
# addresses where nothing listens (a daemon bound to every address of the machine would answer:
# the figure then includes a registration). The breakdown of the first run follows: exclusive
# instructions by where they ran (they add up to the total), then a few inclusive figures.
set -euo pipefail
build=${1:-build/default}
runs=${RUNS:-3}
panel=$build/app/alarmpanel
empty=$build/bench/app/bench_empty_widget
for p in "$panel" "$empty"; do
    [ -x "$p" ] || { echo "startup_instructions: $p not built (cmake --build $build --target bench_app)" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "startup_instructions: valgrind not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/state"
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state QT_QPA_PLATFORM=offscreen
export QT_LOGGING_RULES='alarmpanel.*=false'
nowhere=127.77.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))

# count NAME PROGRAM ARGS...: callgrind's dump at the first frame in $work/NAME.1; prints its total.
count() {
    local out=$work/$1
    shift
    rm -f "$out" "$out".*
    valgrind --tool=callgrind --dump-after='QBackingStore::flush*' --callgrind-out-file="$out" \
        "$@" >/dev/null 2>"$out.log" &
    local pid=$! i
    for ((i = 0; i < 1200; i++)); do
        [ -s "$out.1" ] && grep -q '^totals:\|^summary:' "$out.1" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -s "$out.1" ] || { echo "startup_instructions: no first frame from $1 (see below)" >&2; tail -n 20 "$out.log" >&2; exit 1; }
    sed -n 's/^\(totals\|summary\): *//p' "$out.1" | head -n 1
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -a P E L
for ((r = 0; r < runs; r++)); do
    P+=("$(count "panel$r" "$panel" --gateway-host "$nowhere" --sms-host "$nowhere")")
    E+=("$(count "empty$r" "$empty")")
    L+=("$(count "edit$r" "$empty" --line-edit)")
done
p=$(printf '%s\n' "${P[@]}" | median)
e=$(printf '%s\n' "${E[@]}" | median)
l=$(printf '%s\n' "${L[@]}" | median)

mi() { awk -v n="$1" 'BEGIN {printf "%8.1f M", n / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%6.2fx", a / b}'; }
echo "instructions to the first frame (callgrind, offscreen), median of $runs"
printf '%-34s %s   %-30s %s   %s\n' "panel" "$(mi "$p")" "empty QWidget program" "$(mi "$e")" "$(ratio "$p" "$e")"
printf '%-34s %s   %-30s %s   %s\n' "panel" "$(mi "$p")" "empty program with a line edit" "$(mi "$l")" "$(ratio "$p" "$l")"
spread() { printf '%s\n' "$@" | awk '{printf " %.2f", $1 / 1e6}'; }
echo "  each run (M): panel$(spread "${P[@]}"); empty$(spread "${E[@]}"); with a line edit$(spread "${L[@]}")"

# Exclusive instructions by object, grouped. Lines of inlined code carry no object: they go to
# the object of the function they were inlined into.
by_object() {
    callgrind_annotate --auto=no --threshold=100 "$1" 2>/dev/null | awk '
        /PROGRAM TOTALS/ { next }
        /^ *[0-9,]+ \(/ {
            n = $1; gsub(",", "", n)
            line = $0; sub(/^ *[0-9,]+ \( *[0-9.]+%\) +/, "", line)
            obj = ""
            if (match(line, / \[[^]]*\]$/)) { obj = substr(line, RSTART + 2, RLENGTH - 3); line = substr(line, 1, RSTART - 1) }
            fn = line; sub(/^[^:]*:/, "", fn)
            if (obj != "") seen[fn] = obj; else obj = (fn in seen) ? seen[fn] : "?"
            sub(/.*\//, "", obj)
            if (obj ~ /^ld-linux/) g = "dynamic linker (libraries, relocations)"
            else if (obj ~ /^lib(fontconfig|expat)/) g = "font database (fontconfig)"
            else if (obj ~ /^lib(freetype|harfbuzz)/) g = "glyphs and text shaping"
            else if (obj ~ /^lib(png|z)\./) g = "PNG decoding"
            else if (obj ~ /^libQt6(Core|Gui|Widgets)|^libq/) g = "Qt (init, form, layout, paint)"
            else if (obj ~ /^(alarmpanel|libmeshlink|libtexter|libsqlite3|libQt6Network)/) g = "the panel, its libraries, SQLite"
            else g = "C/C++ runtime, other"
            sum[g] += n
        }
        END { for (g in sum) printf "%s\t%d\n", g, sum[g] }' | sort -t$'\t' -k2,2nr
}
inclusive() {
    callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$1" 2>/dev/null |
        grep -F -m 1 "$2" | awk '{n = $1; gsub(",", "", n); print n}' || true
}

echo
echo "breakdown of the first run, exclusive (M instructions): panel / empty / empty with a line edit"
join -t$'\t' -a 1 -a 2 -e 0 -o auto <(by_object "$work/panel0.1" | sort) <(by_object "$work/empty0.1" | sort) |
    join -t$'\t' -a 1 -a 2 -e 0 -o auto - <(by_object "$work/edit0.1" | sort) |
    sort -t$'\t' -k2,2nr | awk -F'\t' '{printf "  %-40s %8.1f %8.1f %8.1f\n", $1, $2 / 1e6, $3 / 1e6, $4 / 1e6}'
echo "of which, inclusive (M instructions): panel / empty / empty with a line edit"
for row in "start-up linking|rtld.c:_dl_start " "libraries loaded later (plugins)|dl-open.c:dl_open_worker " \
           "font database|QFontconfigDatabase::populateFontDatabase()" \
           "QApplication|QApplication::QApplication(" \
           "window constructor|WirelessAlarmWidget::WirelessAlarmWidget(QByteArray" \
           "sensor pictures|TwinklingLabel::picture()" "history view|HistoryView::HistoryView(" \
           "event loop to the first frame|QApplication::exec()" \
           "other threads|pthread_create.c:start_thread "; do
    name=${row%%|*} pattern=${row#*|}
    printf '  %-40s' "$name"
    for f in panel0 empty0 edit0; do
        v=$(inclusive "$work/$f.1" "$pattern")
        awk -v n="${v:-0}" 'BEGIN {printf " %8.1f", n / 1e6}'
    done
    echo
done
