# SPDX-License-Identifier: MIT
# alarm_install_library(<target>
#     PACKAGE <name>          CMake package and pkg-config name (e.g. meshlink)
#     DESCRIPTION <text>
#     INCLUDE_DIR <dir>       folder of the public headers, installed as is
#     [REQUIRES <pc modules>] pkg-config Requires: line (e.g. Qt6Core Qt6Network)
#     [DEPENDENCIES <pkgs>])  find_dependency() lines for the CMake package (e.g. "Qt6 COMPONENTS Core Network")
#
# Installs the shared library with its SONAME, its public headers, a pkg-config
# file and a CMake package exporting <name>::<name>. Both the pkg-config file and
# the CMake package are relocatable: `cmake --install <dir> --prefix <p>` and the
# Debian packages give working files wherever the tree lands.
#
# Install components, one Debian package each (cmake/Packaging.cmake): "<name>" (the shared
# library with its SONAME link) and "<name>_dev" (headers, the unversioned .so link,
# pkg-config and CMake package files) per library; "alarmpanel", "tools" and "simulators" for
# the programs, chosen by folder (alarm_default_component below).
include(CMakePackageConfigHelpers)

# Anything installed outside the folders below lands in no package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME unpackaged)

# alarm_default_component(<dir>): the install component of programs installed without one in
# folder <dir> of the source tree (app, tools/*, sim/*); called before add_subdirectory(<dir>).
macro(alarm_default_component dir)
  if("${dir}" STREQUAL "app")
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME alarmpanel)
  elseif("${dir}" MATCHES "^tools/")
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)
  elseif("${dir}" MATCHES "^sim/")
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME simulators)
  else()
    set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME unpackaged)
  endif()
endmacro()

# Installed programs find the project's libraries relative to themselves (so an installed
# tree works wherever it lands, e.g. `cmake --install <dir> --prefix <p>`), except below /usr,
# whose library folders the system searches anyway (the Debian packages).
if(NOT CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()

function(alarm_install_library target)
  cmake_parse_arguments(A "" "PACKAGE;DESCRIPTION;INCLUDE_DIR" "REQUIRES;DEPENDENCIES" ${ARGN})
  set(dev ${A_PACKAGE}_dev)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${A_PACKAGE}
    INSTALL_RPATH "")
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${A_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

  install(TARGETS ${target} EXPORT ${A_PACKAGE}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${A_PACKAGE} NAMELINK_COMPONENT ${dev}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${dev}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${A_PACKAGE})
  install(DIRECTORY ${A_INCLUDE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${dev})

  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/${A_PACKAGE})
  install(EXPORT ${A_PACKAGE}Targets NAMESPACE ${A_PACKAGE}:: DESTINATION ${cmakedir} COMPONENT ${dev})

  set(find_deps "")
  foreach(dep IN LISTS A_DEPENDENCIES)
    string(APPEND find_deps "find_dependency(${dep})\n")
  endforeach()
  set(PACKAGE_NAME ${A_PACKAGE})
  set(PACKAGE_FIND_DEPENDENCIES "${find_deps}")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${A_PACKAGE}Config.cmake INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${A_PACKAGE}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${A_PACKAGE}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${A_PACKAGE}ConfigVersion.cmake
          DESTINATION ${cmakedir} COMPONENT ${dev})

  # prefix relative to the folder of the .pc file, so the file stays right when the
  # tree is installed under another prefix.
  file(RELATIVE_PATH pc_to_prefix
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  endif()
  set(PC_NAME ${A_PACKAGE})
  set(PC_DESCRIPTION "${A_DESCRIPTION}")
  string(REPLACE ";" " " PC_REQUIRES "${A_REQUIRES}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${A_PACKAGE}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${A_PACKAGE}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${dev})
endfunction()
