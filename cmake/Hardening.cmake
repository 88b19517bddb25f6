# SPDX-License-Identifier: MIT
# Hardening of every object and program of the build, as the OpenSSF's compiler options guide
# lists it for GCC 12 (and as Debian's dpkg-buildflags gives most of it):
#  - stack protector (strong) and stack clash protection everywhere;
#  - control-flow protection where the processor has it: -fcf-protection=full (CET: indirect
#    branch tracking and shadow stack) on x86-64, -mbranch-protection=standard (BTI and pointer
#    authentication) on arm64; 32-bit ARM has neither;
#  - _FORTIFY_SOURCE=3 in optimised builds when the compiler and the C library support it
#    (__builtin_dynamic_object_size: GCC 12, clang; glibc 2.34), 2 otherwise. Left out without
#    optimisation (glibc warns about it, so Debug and the sanitizer presets build without it)
#    and with a sanitizer in any build type (the fortified calls bypass its checks);
#  - full RELRO (-z relro -z now) on programs and shared libraries;
#  - position-independent executables (PIE).
include(CheckCSourceCompiles)
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  add_compile_options(-fcf-protection=full)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  add_compile_options(-mbranch-protection=standard)
endif()

check_c_source_compiles([[
#include <features.h>
#if !defined(__has_builtin) || !defined(__GLIBC_PREREQ)
#error "no way to tell"
#elif !__has_builtin(__builtin_dynamic_object_size) || !__GLIBC_PREREQ(2, 34)
#error "_FORTIFY_SOURCE=3 unsupported"
#endif
int main(void) { return 0; }
]] ALARM_HAVE_FORTIFY_SOURCE_3)
if(ALARM_HAVE_FORTIFY_SOURCE_3)
  set(alarm_fortify_level 3)
else()
  set(alarm_fortify_level 2)
endif()
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=")
  # -U first: a compiler that defines it already (Ubuntu's) would warn of a redefinition.
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${alarm_fortify_level}>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
