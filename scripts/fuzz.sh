#!/usr/bin/env bash
# Runs every built fuzz target (build/fuzz/**/fuzz_*) for SECONDS on a scratch copy of its seed
# corpus (fuzz/<component>/corpus/<target name without fuzz_>/).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

found=0
while IFS= read -r target; do
  name=$(basename "$target")
  seeds=$(find fuzz -type d -path "*/corpus/${name#fuzz_}" | head -n 1)
  work="$scratch/$name"
  mkdir -p "$work"
  [ -n "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "-- $name (${seconds}s)"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" 2>&1 | tail -n 3
  found=$((found + 1))
done < <(find build/fuzz -type f -perm -u+x -name 'fuzz_*' | sort)
echo "$found fuzz targets ran"
