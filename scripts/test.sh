#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command: installs what is missing, builds and runs every test, stage by stage, each
# with its time.
#
#   scripts/test.sh [STAGE] [ctest args...]
#
# STAGE is one of
#   native  build the default preset, run every test with ctest (the ctest args go here)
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

native() {
  build_preset default && ctest --preset default "$@"
}

# One apt-get call for every stage that runs.
case $which in
  native) purposes=(build) ;;
  cross) purposes=(build cross packaging) ;;
  board) purposes=(build cross board) ;;
  all) purposes=(build cross packaging board) ;;
esac
stage packages scripts/deps.sh "${purposes[@]}"

[[ $which == native || $which == all ]] && stage native native "$@"
[[ $which == cross || $which == all ]] && stage cross scripts/cross-test.sh
[[ $which == board || $which == all ]] && stage board scripts/board.sh
stage_summary
