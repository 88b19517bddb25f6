#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the default preset and runs every benchmark; each prints a table of its figures beside
# their references, measured in the same run. Give component names to run a subset:
#   scripts/bench.sh meshlink texter
# "board" (not among the defaults: about 12 min) runs the systemd board with its boot-time
# figures, median of 3 boots with the panel and 3 without (scripts/board.sh --systemd --figures).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

scripts/deps.sh
components=("$@")
[ ${#components[@]} -gt 0 ] || components=(meshlink texter tagreader app)
board=0
for c in "${components[@]}"; do [ "$c" != board ] || board=1; done
if [ "$board" = 1 ]; then
  mapfile -t components < <(printf '%s\n' "${components[@]}" | grep -vx board || true)
  echo "== board (systemd, boot-time figures)"
  scripts/board.sh --systemd --figures
  [ ${#components[@]} -gt 0 ] || exit 0
fi
targets=()
for c in "${components[@]}"; do targets+=("bench_$c"); done
ALARM_TARGETS="${targets[*]}" build_preset default

for c in "${components[@]}"; do
  echo
  echo "== bench_$c"
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "build/default/bench/$c/bench_$c"
done
