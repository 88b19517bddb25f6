#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the built fuzz targets (build/fuzz/**/fuzz_*); the seed corpus of fuzz_NAME is
# fuzz/<component>/corpus/NAME/.
#
#   scripts/fuzz.sh [SECONDS]                 short run (CI): every target for SECONDS (default 20)
#                                             on a scratch copy of its seeds; the seeds stay as they are
#   scripts/fuzz.sh --long MINUTES [TARGET]   long run: every target (or only TARGET, e.g. fuzz_message)
#                                             for MINUTES each ("30s": seconds); what it found is merged back into the
#                                             seed corpus, minimised (the named, hand-written seeds are
#                                             kept; the inputs named by their hash are replaced by the
#                                             smallest set that keeps the coverage). Crashes are kept in
#                                             build/fuzz-artifacts/. Prints a table row per target:
#                                             executions, exec/s, coverage (edges) and features.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=short
seconds=20
only=
if [ "${1:-}" = "--long" ]; then
  mode=long
  minutes=${2:?usage: scripts/fuzz.sh --long MINUTES [TARGET]}
  only=${3:-}
  case "$minutes" in
    *s) seconds=${minutes%s} ;;  # "30s": seconds, for a quick try
    *) seconds=$((minutes * 60)) ;;
  esac
  [ "$seconds" -gt 0 ] || { echo "MINUTES must be above 0" >&2; exit 2; }
elif [ -n "${1:-}" ]; then
  seconds=$1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=build/fuzz-artifacts
mkdir -p "$artifacts"

# Field of libFuzzer's final statistics, e.g. number_of_executed_units.
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }
# Value after NAME: on the last status line, e.g. cov or ft.
last() { grep -E '^#[0-9]+' "$2" | tail -n 1 | sed -n "s/.* $1: \([0-9]*\).*/\1/p"; }
is_hash_name() { [[ "$(basename "$1")" =~ ^[0-9a-f]{40}$ ]]; }

[ "$mode" = long ] && {
  echo "| Target | Minutes | Executions | exec/s | Coverage (edges) | Features | Corpus files |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
}

found=0
while IFS= read -r target; do
  name=$(basename "$target")
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  seeds=$(find fuzz -type d -path "*/corpus/${name#fuzz_}" | head -n 1)
  work="$scratch/$name"
  log="$scratch/$name.log"
  mkdir -p "$work"
  [ -n "$seeds" ] && cp -r "$seeds"/. "$work"/
  [ "$mode" = short ] && echo "-- $name (${seconds}s)"
  status=0
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$work" > "$log" 2>&1 || status=$?
  if [ "$mode" = short ]; then
    tail -n 3 "$log"
  else
    if [ -n "$seeds" ] && [ "$status" -eq 0 ]; then
      # Named seeds first: an input found is kept only for coverage they do not give.
      merged="$scratch/$name.merged"
      hashed="$scratch/$name.hashed"
      mkdir -p "$merged" "$hashed"
      for f in "$seeds"/*; do
        [ -f "$f" ] || continue
        if is_hash_name "$f"; then cp "$f" "$hashed"/; else cp "$f" "$merged"/; fi
      done
      "$target" -merge=1 -timeout=10 -rss_limit_mb=2048 "$merged" "$hashed" "$work" > "$scratch/$name.merge.log" 2>&1
      find "$seeds" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
      for f in "$merged"/*; do
        is_hash_name "$f" && cp "$f" "$seeds"/
      done
    fi
    files=$(find "${seeds:-$work}" -maxdepth 1 -type f | wc -l)
    echo "| $name | $minutes | $(stat number_of_executed_units "$log") | $(stat average_exec_per_sec "$log")" \
         "| $(last cov "$log") | $(last ft "$log") | $files |"
  fi
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$log" >&2
    echo "$name failed (status $status); inputs in $artifacts/" >&2
    exit "$status"
  fi
  found=$((found + 1))
done < <(find build/fuzz -type f -perm -u+x -name 'fuzz_*' | sort)
[ "$found" -gt 0 ] || { echo "no fuzz target ran (build the fuzz preset first)" >&2; exit 1; }
echo "$found fuzz targets ran"
