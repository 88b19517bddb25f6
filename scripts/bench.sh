#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the default preset and runs every benchmark; each prints a table of its figures beside
# their references, measured in the same run. Give component names to run a subset:
#   scripts/bench.sh meshlink texter
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

scripts/deps.sh
components=("$@")
[ ${#components[@]} -gt 0 ] || components=(meshlink texter tagreader app)
targets=()
for c in "${components[@]}"; do targets+=("bench_$c"); done
ALARM_TARGETS="${targets[*]}" build_preset default

for c in "${components[@]}"; do
  echo
  echo "== bench_$c"
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "build/default/bench/$c/bench_$c"
done
