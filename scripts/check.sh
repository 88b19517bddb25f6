#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The full check a contributor runs before pushing, and CI runs (.ci/run), stage by stage, each
# with its time:
#   packages  every build machine package the stages below need, in one apt-get call
#   image     the systemd board's disk image (scripts/board.sh --image-only): built once per
#             machine (about 14 min of single-core emulation from nothing), so it runs in the
#             background beside the compile stages; cached afterwards
#   test      the test command, scripts/test.sh (native tests, cross builds and their tests
#             under qemu-arm, the Debian packages and their checks, the emulated busybox board)
#   models    the spin models of the thread handshakes, with their mutants (model-check.sh);
#             single-core as well, in the background beside the sanitizer builds
#   asan      every test under AddressSanitizer+UBSan (build/asan)
#   tsan      every test under ThreadSanitizer (build/tsan)
#   fuzz      every libFuzzer target for FUZZ_SECONDS (default 20) on its seed corpus
#   coverage  line and branch coverage of the libraries against their goal (coverage.sh --check)
#   systemd   the board as shipped: Debian with systemd from a disk, the packages installed
#             with dpkg, power cut, upgrade and purge (scripts/board.sh --systemd, every check;
#             the boot-time figures of several boots are left to scripts/bench.sh systemd-board)
# A background stage is joined before the run ends; when it failed, the check fails and shows
# the tail of its log (build/stages/NAME.log).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

sanitized() {
  build_preset "$1" && ctest --preset "$1"
}
fuzz() {
  build_preset fuzz && scripts/fuzz.sh "$FUZZ_SECONDS"
}

stage packages scripts/deps.sh build cross packaging board-image models coverage
stage_background image scripts/board.sh --systemd --image-only
stage test scripts/test.sh
stage_background models scripts/model-check.sh
stage asan sanitized asan
stage tsan sanitized tsan
stage fuzz fuzz
# fails below 95 % of lines or 85 % of branches of a library
stage coverage scripts/coverage.sh --check
stage_join models
stage_join image
# The packages scripts/test.sh made are used as they are.
stage systemd scripts/board.sh --systemd
stage_summary
