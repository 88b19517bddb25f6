#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The full check a contributor runs before pushing, and CI runs (.ci/run), stage by stage, each
# with its time:
#   test      the test command, scripts/test.sh (native tests, cross builds and their tests
#             under qemu-arm, the Debian packages and their checks, the emulated board)
#   models    the spin models of the thread handshakes, with their mutants (model-check.sh)
#   asan      every test under AddressSanitizer+UBSan (build/asan)
#   tsan      every test under ThreadSanitizer (build/tsan)
#   fuzz      every libFuzzer target for FUZZ_SECONDS (default 20) on its seed corpus
#   coverage  line and branch coverage of the libraries against their goal (coverage.sh --check)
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

stage test scripts/test.sh
stage packages scripts/deps.sh models coverage
stage models scripts/model-check.sh
stage asan sanitized asan
stage tsan sanitized tsan
stage fuzz fuzz
# fails below 95 % of lines or 85 % of branches of a library
stage coverage scripts/coverage.sh --check
stage_summary
