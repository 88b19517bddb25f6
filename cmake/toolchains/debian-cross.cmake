# SPDX-License-Identifier: MIT
# Shared part of the Debian cross toolchain files. The including file sets
# ALARM_CROSS_TRIPLET (GNU triplet, also the multi-arch folder name), ALARM_CROSS_QEMU
# (qemu-user program of the target), ALARM_DEB_ARCH (Debian's name of the architecture, used
# for the packages' names) and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER   ${ALARM_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ALARM_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ALARM_CROSS_TRIPLET})

# Target files: the cross toolchain's tree and the multi-arch folders under /usr.
# Programs (moc, uic, rcc, pkg-config) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${ALARM_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target's multi-arch folder only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ALARM_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Qt's host tools (moc, uic, rcc) come from the build machine's Qt of the same version.
if(NOT DEFINED QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of the build machine's Qt tools")
endif()

# CTest and gtest_discover_tests run target programs under qemu-user; -L names the folder the
# target's dynamic loader comes from. The loader and the C library must be the same build: once
# the multi-arch C library (libc6:<arch>, pulled in by e.g. Qt) is installed, the loader finds its
# libraries through the system's ld.so.cache, so the loader must be the multi-arch one too;
# without it the cross toolchain's own tree holds both.
find_program(ALARM_QEMU_USER ${ALARM_CROSS_QEMU} REQUIRED)
if(EXISTS /usr/lib/${ALARM_CROSS_TRIPLET}/libc.so.6 OR EXISTS /lib/${ALARM_CROSS_TRIPLET}/libc.so.6)
  set(ALARM_QEMU_PREFIX /)
else()
  set(ALARM_QEMU_PREFIX /usr/${ALARM_CROSS_TRIPLET})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ALARM_QEMU_USER} -L ${ALARM_QEMU_PREFIX})
