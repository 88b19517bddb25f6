#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the default preset and runs every benchmark; each prints a table of its figures beside
# their references, measured in the same run. Give component names to run a subset:
#   scripts/bench.sh meshlink texter
# "board" boots the emulated board (scripts/board.sh) in QEMU's instruction-counting mode and
# prints the panel's start-up, memory, idle CPU and wake-ups beside the empty Qt program's
# (medians of interleaved starts); its guest time counts instructions, so the figures hold from
# run to run.
# "fleet" runs scripts/fleet.sh with ALARM_BENCH_FLEET panels (default 50) on one mosquitto:
# all online, alarm report to the watcher's event, a silent and a killed panel offline, memory
# per panel beside one panel alone (about a minute).
# "systemd-board" (not among the defaults: about 12 min) runs the systemd board with its
# boot-time figures, median of 3 boots with the panel and 3 without (board.sh --systemd --figures).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

scripts/deps.sh
components=("$@")
[ ${#components[@]} -gt 0 ] || components=(meshlink texter tagreader app fleet board)
targets=()
for c in "${components[@]}"; do [[ $c == board || $c == systemd-board || $c == fleet ]] || targets+=("bench_$c"); done
[ ${#targets[@]} -eq 0 ] || ALARM_TARGETS="${targets[*]}" build_preset default

for c in "${components[@]}"; do
  if [ "$c" = systemd-board ]; then
    echo
    echo "== systemd board (scripts/board.sh --systemd --figures)"
    scripts/board.sh --systemd --figures
    continue
  fi
  if [ "$c" = fleet ]; then
    echo
    echo "== fleet (scripts/fleet.sh ${ALARM_BENCH_FLEET:-50})"
    scripts/fleet.sh "${ALARM_BENCH_FLEET:-50}"
    continue
  fi
  if [ "$c" = board ]; then
    echo
    echo "== board (scripts/board.sh --figures-only --icount ${ALARM_BENCH_ICOUNT:-3})"
    scripts/board.sh --build --figures-only --icount "${ALARM_BENCH_ICOUNT:-3}" --starts 7 --out build/board/bench
    continue
  fi
  echo
  echo "== bench_$c"
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "build/default/bench/$c/bench_$c"
done
