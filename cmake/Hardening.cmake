# SPDX-License-Identifier: MIT
# Hardening of every object and program of the build, as Debian's dpkg-buildflags gives it:
#  - stack protector (strong) everywhere;
#  - _FORTIFY_SOURCE=2 in optimised builds only (glibc warns about it without optimisation, so
#    Debug and the sanitizer presets leave it out);
#  - full RELRO (-z relro -z now) on programs and shared libraries;
#  - position-independent executables (PIE).
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
add_compile_definitions(
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
