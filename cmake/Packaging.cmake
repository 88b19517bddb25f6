# Board integration and Debian packages.
#
# Included last from the top-level CMakeLists.txt, after every component:
#  - installs the systemd unit of alarmpanel (when alarmpanel is built);
#  - sets up CPack: `cmake --build <dir> --target package` (or `cpack` in <dir>) writes two
#    Debian packages for the build's architecture (the board's, in a cross build):
#      wireless-alarm      runtime component: shared libraries, alarmpanel, the tools and the
#                          simulators, the systemd unit
#      wireless-alarm-dev  devel component: headers, .so links, pkg-config and CMake packages
#    Configure with -DCMAKE_INSTALL_PREFIX=/usr for packages (the armhf and arm64 presets do):
#    the packages install under that prefix, libraries in the multi-arch folder.

# --- systemd unit -----------------------------------------------------------------------------
if(TARGET alarmpanel)
  set(ALARM_GATEWAY_UNIT "sensor-gateway.service" CACHE STRING
      "systemd unit of the sensor-network gateway daemon on the board (started before alarmpanel)")
  set(ALARM_SMS_UNIT "sms-daemon.service" CACHE STRING
      "systemd unit of the SMS daemon on the board (started before alarmpanel)")
  set(ALARM_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "Folder of systemd system units, relative to the install prefix")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/alarmpanel.service.in
                 ${PROJECT_BINARY_DIR}/packaging/alarmpanel.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/alarmpanel.service
          DESTINATION ${ALARM_SYSTEMD_UNIT_DIR} COMPONENT runtime)
endif()

# --- CPack: Debian packages -------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wireless-alarm)
set(CPACK_PACKAGE_VENDOR "Wireless alarm project")
set(CPACK_PACKAGE_CONTACT "Wireless alarm maintainers <alarm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime devel)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Libraries, programs and the alarmpanel service")
set(CPACK_COMPONENT_DEVEL_DISPLAY_NAME "Headers, pkg-config and CMake package files")
set(CPACK_COMPONENT_DEVEL_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME wireless-alarm)
set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME wireless-alarm-dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
if(DEFINED ALARM_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ALARM_DEB_ARCH})
endif()

# Dependencies on the C library, libstdc++ and Qt from the binaries (dpkg-shlibdeps), and
# shlibs/ldconfig triggers for the three shared libraries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
if(TARGET alarmpanel)
  # The framebuffer platform plugin (linuxfb) and a font for the panel's texts.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "fonts-dejavu-core")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Our own libraries are in the package being made, not on the system: dpkg-shlibdeps runs in
# the package's staging folder, so a relative folder points into it.
string(REGEX REPLACE "^/+" "" staged_libdir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${staged_libdir}")
if(TARGET texter)
  # libtexter's headers and CMake package need Qt's.
  set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "qt6-base-dev")
endif()
# dpkg-shlibdeps runs at packaging time; in a cross build it must look at the board's
# architecture. The project config file below is read by cpack itself.
set(ALARM_CPACK_HOST_ARCH "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in
               ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
