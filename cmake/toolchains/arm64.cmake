# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM boards (Debian arm64) with Debian's cross compilers
# (crossbuild-essential-arm64). Target libraries come from the cross toolchain's own tree
# (/usr/aarch64-linux-gnu) and from Debian multi-arch packages (/usr/lib/aarch64-linux-gnu).
# Test programs run under qemu-user.
set(ALARM_CROSS_TRIPLET aarch64-linux-gnu)
set(ALARM_CROSS_QEMU qemu-aarch64)
set(ALARM_DEB_ARCH arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
