#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds everything with the default preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default
cmake --build --preset default
ctest --preset default "$@"

# The board: cross-build for armhf and run the library tests there under qemu-arm.
scripts/cross-test.sh

# The emulated board: boots the armhf packages with qemu-system-arm and plays the alarm
# scenario on its framebuffer, touch screen and UARTs (docs/board.md).
scripts/board.sh
