#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks every Promela model in model/ exhaustively with spin: the safety run
# (assertions, invalid end states), then each `ltl` claim under weak
# fairness. Then, for every mutant a model lists (a line
# `/* mutant: NAME */`), builds the model with -DNAME and checks that spin
# finds at least one error. Exit status 0 only when every model passes and
# every mutant is caught.
#
#   scripts/model-check.sh [model/NAME.pml ...]
#   MODEL_DEPTH=N   search depth limit (default 100000); a model that needs
#                   more fails, as its run would not be exhaustive
set -euo pipefail
cd "$(dirname "$0")/.."
DEPTH=${MODEL_DEPTH:-100000}

scripts/deps.sh models

models=("$@")
if [ ${#models[@]} -eq 0 ]; then
  shopt -s nullglob
  models=(model/*.pml)
fi
if [ ${#models[@]} -eq 0 ]; then
  echo "no models in model/" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# errors/states/depth/time of one pan run, from its output in $1.
summary() {
  local out=$1
  local errors states depth secs
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$out" | tail -1)
  states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' "$out" | tail -1)
  depth=$(sed -n 's/.*depth reached \([0-9]*\).*/\1/p' "$out" | tail -1)
  secs=$(sed -n 's/^pan: elapsed time \([0-9.e+-]*\).*/\1/p' "$out" | tail -1)
  printf 'errors %s, states stored %s, depth %s, time %s s' "${errors:-?}" "${states:-?}" "${depth:-?}" "${secs:-0}"
}

# 0 when the run in $1 finished the whole search without an error.
clean() {
  grep -q 'errors: 0' "$1" && ! grep -q 'max search depth too small' "$1"
}

# Builds pan for model $1 in directory $2 with spin options $3 and cc options $4.
build() {
  local model=$1 dir=$2 spin_opts=$3 cc_opts=$4
  mkdir -p "$dir"
  cp "$model" "$dir/"
  # shellcheck disable=SC2086  # the options are words
  (cd "$dir" && spin $spin_opts -a "$(basename "$model")" >spin.log 2>&1 &&
     cc -O2 -w $cc_opts -o pan pan.c) || { cat "$dir/spin.log" >&2; return 1; }
}

for model in "${models[@]}"; do
  name=$(basename "$model" .pml)
  echo "== $name"
  claims=$(sed -n 's/^[[:space:]]*ltl[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$model")
  mutants=$(sed -n 's|.*/\*[[:space:]]*mutant:[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*\*/.*|\1|p' "$model")

  dir="$work/$name/safety"
  if build "$model" "$dir" "" "-DSAFETY -DNOCLAIM"; then
    (cd "$dir" && ./pan -m"$DEPTH" >pan.out 2>&1) || true
    if clean "$dir/pan.out"; then
      echo "  safety: ok ($(summary "$dir/pan.out"))"
    else
      echo "  safety: FAILED ($(summary "$dir/pan.out"))"
      grep -E 'pan:1|max search depth' "$dir/pan.out" | sed 's/^/    /' || true
      failed=1
    fi
  else
    echo "  safety: model does not build"
    failed=1
  fi

  if [ -n "$claims" ]; then
    dir="$work/$name/ltl"
    if build "$model" "$dir" "" ""; then
      for claim in $claims; do
        (cd "$dir" && ./pan -a -f -m"$DEPTH" -N "$claim" >"$claim.out" 2>&1) || true
        if clean "$dir/$claim.out"; then
          echo "  ltl $claim: ok ($(summary "$dir/$claim.out"))"
        else
          echo "  ltl $claim: FAILED ($(summary "$dir/$claim.out"))"
          grep -E 'pan:1|max search depth' "$dir/$claim.out" | sed 's/^/    /' || true
          failed=1
        fi
      done
    else
      echo "  ltl: model does not build"
      failed=1
    fi
  fi

  for mutant in $mutants; do
    dir="$work/$name/mutant-$mutant"
    caught=""
    if build "$model" "$dir/safety" "-D$mutant" "-DSAFETY -DNOCLAIM"; then
      (cd "$dir/safety" && ./pan -m"$DEPTH" >pan.out 2>&1) || true
      grep -q 'errors: [1-9]' "$dir/safety/pan.out" &&
        caught="safety: $(grep -m1 'pan:1' "$dir/safety/pan.out" || true)"
      if [ -z "$caught" ] && [ -n "$claims" ] && build "$model" "$dir/ltl" "-D$mutant" ""; then
        for claim in $claims; do
          (cd "$dir/ltl" && ./pan -a -f -m"$DEPTH" -N "$claim" >"$claim.out" 2>&1) || true
          if grep -q 'errors: [1-9]' "$dir/ltl/$claim.out"; then
            caught="ltl $claim: $(grep -m1 'pan:1' "$dir/ltl/$claim.out" || true)"
            break
          fi
        done
      fi
    fi
    if [ -n "$caught" ]; then
      echo "  mutant $mutant: caught ($caught)"
    else
      echo "  mutant $mutant: NOT CAUGHT"
      failed=1
    fi
  done
done

if [ "$failed" -ne 0 ]; then
  echo "model check FAILED" >&2
  exit 1
fi
echo "model check passed"
