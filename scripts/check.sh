#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The full check a contributor runs before pushing (and CI runs): the test command, the
# spin models of the thread handshakes, then the tests under AddressSanitizer+UBSan and ThreadSanitizer, then every fuzz target for a short
# bounded time on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

scripts/test.sh

echo "== models"
scripts/model-check.sh

for preset in asan tsan; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== fuzz"
cmake --preset fuzz
cmake --build --preset fuzz
scripts/fuzz.sh "$FUZZ_SECONDS"

echo "== coverage (fails below 95 % of lines or 85 % of branches of a library)"
scripts/coverage.sh --check
