#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command: installs what is missing, builds and runs every test, stage by stage, each
# with its time.
#
#   scripts/test.sh [STAGE] [ctest args...]
#
# STAGE is one of
#   native  the house style and the linters (scripts/lint.sh), then build the default preset and
#           run every test with ctest (the ctest args go here)
#   cross   cross builds for the boards (armhf, arm64), the tests under qemu-arm, the Debian
#           packages with hardening-check and lintian (scripts/cross-test.sh)
#   board   the emulated armhf board with those packages (scripts/board.sh, docs/board.md)
#   all     the three in that order (the default)
# e.g. scripts/test.sh native -R Registration; scripts/test.sh -R Registration (all stages).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

which=all
case ${1:-} in
  native|cross|board|all) which=$1; shift ;;
esac

# Lint findings fail the stage, after the tests have run.
native() {
  local status=0
  scripts/lint.sh || status=1
  build_preset default && ctest --preset default "$@" || status=1
  return $status
}

# One apt-get call for every stage that runs. A run of every stage installs the build tools
# first; the cross and board packages download while the native stage compiles and tests, and
# the cross stage (scripts/cross-test.sh) and the board stage unpack them from apt's cache.
later=()
case $which in
  native) purposes=(build) ;;
  cross) purposes=(build cross packaging) ;;
  board) purposes=(build cross board) ;;
  all) purposes=(build) later=(cross packaging board) ;;
esac
stage packages scripts/deps.sh "${purposes[@]}"

[ ${#later[@]} -eq 0 ] || stage_background download scripts/deps.sh --download-only "${later[@]}"
# fetched: waits for the downloads; should they fail, the stage that needs them fetches again.
fetched() {
  [ ${#later[@]} -gt 0 ] || return 0
  stage_join download || echo "== downloading ${later[*]} failed; the stages fetch them again"
  later=()
}

[[ $which == native || $which == all ]] && stage native native "$@"
fetched
[[ $which == cross || $which == all ]] && stage cross scripts/cross-test.sh
[[ $which == board || $which == all ]] && stage board scripts/board.sh
stage_summary
