# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM hard-float boards (Debian armhf) with Debian's cross compilers
# (crossbuild-essential-armhf). Target libraries come from the cross toolchain's own tree
# (/usr/arm-linux-gnueabihf) and from Debian multi-arch packages (/usr/lib/arm-linux-gnueabihf),
# e.g. libgtest-dev:armhf or qt6-base-dev:armhf. Test programs run under qemu-user.
set(ALARM_CROSS_TRIPLET arm-linux-gnueabihf)
set(ALARM_CROSS_QEMU qemu-arm)
set(ALARM_DEB_ARCH armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
