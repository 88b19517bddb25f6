#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds for the ARM boards and runs the tests on the target architecture under qemu-user.
#
#   scripts/cross-test.sh [ctest args...]
#
# armhf (32-bit ARM hard-float): everything is built, Qt parts included, and every test runs
# under qemu-arm. arm64: everything is built; its tests run only with ALARM_CROSS_TEST_ARM64=1.
# ALARM_CROSS_ARCHES (default "armhf arm64") picks the architectures; ALARM_CROSS_QT=0 leaves the
# Qt parts out (and their target packages uninstalled). Build folders: build/armhf, build/arm64;
# the Debian packages of each architecture land in build/<arch>/packages/.
#
# Left out under emulation: tests that start a program through QProcess. Qt starts children with
# clone(CLONE_PIDFD), which qemu-user (Debian 12: 7.2) refuses; programs started with
# posix_spawn run (see cmake/Programs.cmake). Also left out: the simulator test that starts a
# program with a ten-descriptor table, since qemu-user needs descriptors of its own in that
# process. ALARM_CROSS_EXCLUDE overrides the list.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

arches=${ALARM_CROSS_ARCHES:-armhf arm64}
with_qt=${ALARM_CROSS_QT:-1}
jobs=${ALARM_CROSS_JOBS:-2}
test_arm64=${ALARM_CROSS_TEST_ARM64:-0}
exclude=${ALARM_CROSS_EXCLUDE-'^(ToolTest\.(SendReportsTheDaemonsAnswer|Listen.*)|SmsSimProgram\.FullDescriptorTable.*)$'}

# The target's libraries come from Debian's multi-arch packages of the same release.
target_packages=()
for arch in $arches; do
  if [ "$arch" = armhf ] || [ "$test_arm64" = 1 ]; then
    target_packages+=("libgtest-dev:$arch" "libgmock-dev:$arch")
  fi
  [ "$with_qt" = 1 ] && target_packages+=("qt6-base-dev:$arch" "libsqlite3-dev:$arch" "libsystemd-dev:$arch" "libssl-dev:$arch")
done
scripts/deps.sh cross-tools packaging "${target_packages[@]}"

qt=ON
[ "$with_qt" = 1 ] || qt=OFF

for arch in $arches; do
  testing=ON
  [ "$arch" = armhf ] || [ "$test_arm64" = 1 ] || testing=OFF
  echo "== $arch: configure and build (Qt $qt, tests $testing)"
  ALARM_JOBS=$jobs build_preset "$arch" -DALARM_WITH_QT=$qt -DBUILD_TESTING=$testing
  if [ "$testing" = ON ]; then
    echo "== $arch: tests under $(grep -o 'qemu-[a-z0-9_]*' "build/$arch/CMakeCache.txt" | head -n1)"
    exclude_args=()
    [ -z "$exclude" ] || exclude_args=(-E "$exclude")
    ctest --preset "$arch" "${exclude_args[@]}" "$@"
  fi
  if [ -f "build/$arch/CPackConfig.cmake" ]; then
    echo "== $arch: Debian packages"
    rm -f "build/$arch/packages/"*.deb   # no package of an earlier layout stays beside them
    (cd "build/$arch" && locked cpack -G DEB > cpack.log) || { cat "build/$arch/cpack.log"; exit 1; }
    ls -l "build/$arch/packages/"*.deb
    echo "== $arch: hardening-check and lintian over the packages"
    tests/packaging/check-packages.sh "build/$arch/packages"
  fi
done
