# SPDX-License-Identifier: MIT
# How the test programs are compiled. The test command compiles them twice (native and armhf),
# and most of their time goes into the same GoogleTest and Qt headers and
# templates, once per test source. So a test program of several sources is compiled as a few
# unity sources (its sources #included one after the other).
#
# ALARM_UNITY_TESTS=OFF compiles each test source on its own again (to check that a source
# includes all it uses).
option(ALARM_UNITY_TESTS "Compile the test programs as unity sources" ON)

# Sources per unity source (a program's sources in their order); sources whose anonymous
# namespaces share a name are kept apart with SKIP_UNITY_BUILD_INCLUSION or UNITY_GROUP where the
# program is defined.
set(ALARM_UNITY_TEST_BATCH 8)

# alarm_test_programs(): applies the above to every executable, in every folder, that links
# GoogleTest. Called once, at the end of the top-level CMakeLists.txt, when every target exists.
function(alarm_test_programs)
  if(NOT ALARM_UNITY_TESTS)
    return()
  endif()
  set(folders ${PROJECT_SOURCE_DIR})
  set(programs "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::")
        list(APPEND programs ${target})
      endif()
    endforeach()
  endwhile()
  foreach(target IN LISTS programs)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    # GCC takes a source #included into a unity source for a header, and warns about every test
    # fixture in an anonymous namespace (which a test source's own fixtures are, rightly).
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    # A program that groups its sources itself (UNITY_BUILD_MODE GROUP) keeps its groups.
    get_target_property(mode ${target} UNITY_BUILD_MODE)
    if(NOT mode STREQUAL "GROUP")
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE ${ALARM_UNITY_TEST_BATCH})
    endif()
  endforeach()
endfunction()
