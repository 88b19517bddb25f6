# SPDX-License-Identifier: MIT
# alarm_program_path(<var> <target>): the path by which a test starts a program of this build
# (posix_spawn, QProcess): the program itself, or in a cross build a small shell script beside
# it that runs it under the emulator. A program running under qemu-user cannot start another
# target program by itself; the script is run by the build machine's shell, which hands the
# target program to the emulator.
function(alarm_program_path var target)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(emulator "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator "'${word}' ")
  endforeach()
  set(script "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.emulated")
  # One script per program, however many tests ask for its path.
  get_property(made GLOBAL PROPERTY ALARM_EMULATED_PROGRAMS)
  if(target IN_LIST made)
    set(${var} "${script}" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY ALARM_EMULATED_PROGRAMS ${target})
  file(GENERATE OUTPUT "${script}"
       CONTENT "#!/bin/sh\nexec ${emulator}'$<TARGET_FILE:${target}>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
  set(${var} "${script}" PARENT_SCOPE)
endfunction()
