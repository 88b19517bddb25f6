# SPDX-License-Identifier: MIT
# Installs a build into a private prefix, checks the layout of the installed tree, then
# configures, builds and runs the consumer programs of this folder against it.
#
# cmake -D BUILD_DIR=<build> -D WORK_DIR=<scratch> -D SOURCE_DIR=<this folder>
#       -D LIBDIR=.. -D BINDIR=.. -D INCLUDEDIR=.. -D LIBRARIES=<names> -D PROGRAMS=<files>
#       -D UNITS=<unit paths> -D VERSION=<x.y.z> -D GENERATOR=.. [-D PROGRAM_RPATH=..]
#       [-D C_COMPILER=.. -D CXX_COMPILER=.. -D BUILD_TYPE=.. -D C_FLAGS=.. -D CXX_FLAGS=..
#        -D EXE_LINKER_FLAGS=..] -P check_installed_tree.cmake
cmake_minimum_required(VERSION 3.22)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "command failed (${rc}): ${cmd}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

# --- install ------------------------------------------------------------------------------
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# --- layout -------------------------------------------------------------------------------
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
find_program(READELF readelf)
foreach(lib IN LISTS LIBRARIES)
  set(base ${prefix}/${LIBDIR}/lib${lib}.so)
  if(NOT EXISTS ${base}.${VERSION} OR IS_SYMLINK ${base}.${VERSION})
    problem("lib${lib}.so.${VERSION} is not installed as a file in ${LIBDIR}")
  endif()
  foreach(link ${base}.${major} ${base})
    if(NOT IS_SYMLINK ${link})
      problem("${link} is not a symbolic link")
    endif()
  endforeach()
  if(READELF AND EXISTS ${base}.${VERSION})
    execute_process(COMMAND ${READELF} -d ${base}.${VERSION} OUTPUT_VARIABLE dyn)
    if(NOT dyn MATCHES "Library soname: \\[lib${lib}\\.so\\.${major}\\]")
      problem("lib${lib}.so.${VERSION} has no SONAME lib${lib}.so.${major}")
    endif()
    if(dyn MATCHES "R(UN)?PATH")
      problem("lib${lib}.so.${VERSION} still carries a build-tree RPATH/RUNPATH")
    endif()
  endif()
  file(GLOB headers ${prefix}/${INCLUDEDIR}/${lib}/*.h)
  if(NOT headers)
    problem("no public headers in ${INCLUDEDIR}/${lib}")
  endif()
  if(NOT EXISTS ${prefix}/${LIBDIR}/pkgconfig/${lib}.pc)
    problem("no ${LIBDIR}/pkgconfig/${lib}.pc")
  endif()
  foreach(f ${lib}Config.cmake ${lib}ConfigVersion.cmake ${lib}Targets.cmake)
    if(NOT EXISTS ${prefix}/${LIBDIR}/cmake/${lib}/${f})
      problem("no ${LIBDIR}/cmake/${lib}/${f}")
    endif()
  endforeach()
endforeach()
foreach(program IN LISTS PROGRAMS)
  if(NOT EXISTS ${prefix}/${BINDIR}/${program})
    problem("program ${program} is not installed in ${BINDIR}")
  endif()
endforeach()
foreach(unit IN LISTS UNITS)
  if(NOT EXISTS ${prefix}/${unit})
    problem("no systemd unit ${unit}")
  endif()
endforeach()
# Installed programs find the installed libraries through their run path, wherever the tree is.
if(PROGRAM_RPATH)
  foreach(tool meshlink tagreader texter)
    if(tool IN_LIST PROGRAMS AND EXISTS ${prefix}/${BINDIR}/${tool})
      execute_process(COMMAND ${prefix}/${BINDIR}/${tool} --help
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        problem("installed ${BINDIR}/${tool} --help fails (${rc}): ${err}")
      endif()
    endif()
  endforeach()
endif()
if(problems)
  message(FATAL_ERROR "installed tree in ${prefix}:\n${problems}")
endif()

# The units must parse cleanly: systemd-analyze reports unknown keys and bad values of lines of
# the file (exit status 0 all the same). ExecStart points at this tree's copy of the program
# (the prefix's: the programs are not installed there yet); the manual pages are not looked up.
find_program(SYSTEMD_ANALYZE systemd-analyze)
foreach(unit IN LISTS UNITS)
  if(NOT SYSTEMD_ANALYZE)
    break()
  endif()
  file(READ ${prefix}/${unit} text)
  string(REGEX REPLACE "(ExecStart=([^\n]* )?)/[^ \n]*/(alarmpanel|gateway-sim|sms-sim|centre-sim) "
         "\\1${prefix}/${BINDIR}/\\3 " text "${text}")
  get_filename_component(unit_name ${unit} NAME)
  file(WRITE ${WORK_DIR}/unit/${unit_name} "${text}")
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no ${WORK_DIR}/unit/${unit_name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX MATCHALL "[^\n]*${unit_name}:[^\n]*" complaints "${out}")
  if(NOT rc EQUAL 0 OR complaints)
    message(FATAL_ERROR "systemd-analyze verify ${unit} (${rc}):\n${out}")
  endif()
endforeach()

# --- consumers ----------------------------------------------------------------------------
set(with_texter OFF)
if("texter" IN_LIST LIBRARIES)
  set(with_texter ON)
endif()
set(build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    -DINSTALL_PREFIX=${prefix} -DINSTALL_LIBDIR=${LIBDIR} -DINSTALL_INCLUDEDIR=${INCLUDEDIR}
    -DWITH_TEXTER=${with_texter})
run(${CMAKE_COMMAND} --build ${build} -j2)

set(consumers c_consumer_cmake c_consumer_pc)
if(with_texter)
  list(APPEND consumers qt_consumer_cmake qt_consumer_pc)
endif()
foreach(consumer IN LISTS consumers)
  message(STATUS "running ${consumer}")
  run(${build}/${consumer})
endforeach()
message(STATUS "installed tree and consumers: all checks passed")
