# SPDX-License-Identifier: MIT
# Board integration and Debian packages.
#
# Included last from the top-level CMakeLists.txt, after every component:
#  - installs the systemd units of alarmpanel and the simulators, the licence and changelog of every package;
#  - sets up CPack: `cmake --build <dir> --target package` (or `cpack -G DEB` in <dir>) writes
#    one Debian package per install component, for the build's architecture (the board's, in
#    a cross build), into <dir>/packages:
#      libmeshlink1, libtexter1, libtagreader1      the shared libraries (named after SONAMEs)
#      libmeshlink-dev, libtexter-dev, libtagreader-dev   headers, .so links, pkg-config, CMake
#      alarmpanel                                   the panel and its systemd unit
#      wireless-alarm-tools                         meshlink, texter, tagreader, alarmfleet
#      wireless-alarm-simulators                    gateway-sim, sms-sim, reader-sim, centre-sim
#    Configure with -DCMAKE_INSTALL_PREFIX=/usr for packages (the armhf and arm64 presets do):
#    the packages install under that prefix, libraries in the multi-arch folder.

set(ALARM_DEB_RELEASE 1)
set(ALARM_DEB_VERSION "${PROJECT_VERSION}-${ALARM_DEB_RELEASE}")
set(ALARM_DEB_STAGE ${PROJECT_BINARY_DIR}/packaging)
set(ALARM_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# --- which components this build has, and their package names -------------------------------
set(alarm_deb_components "")
foreach(lib meshlink texter tagreader)
  if(TARGET ${lib})
    list(APPEND alarm_deb_components ${lib} ${lib}_dev)
  endif()
endforeach()
if(TARGET alarmpanel)
  list(APPEND alarm_deb_components alarmpanel)
endif()
if(TARGET meshlink_cli OR TARGET texter_tool OR TARGET tagreader_tool OR TARGET alarmfleet)
  list(APPEND alarm_deb_components tools)
endif()
if(TARGET gateway-sim OR TARGET sms-sim OR TARGET reader-sim OR TARGET centre-sim)
  list(APPEND alarm_deb_components simulators)
endif()

# alarm_deb_package_name(<var> <component>)
function(alarm_deb_package_name var component)
  if(component MATCHES "^(meshlink|texter|tagreader)$")
    set(name lib${component}${PROJECT_VERSION_MAJOR})
  elseif(component MATCHES "^(meshlink|texter|tagreader)_dev$")
    set(name lib${CMAKE_MATCH_1}-dev)
  elseif(component STREQUAL "alarmpanel")
    set(name alarmpanel)
  else()
    set(name wireless-alarm-${component})
  endif()
  set(${var} ${name} PARENT_SCOPE)
endfunction()

# --- systemd units ----------------------------------------------------------------------------
set(ALARM_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Folder of systemd system units, relative to the install prefix")
if(TARGET alarmpanel)
  set(ALARM_GATEWAY_UNIT "sensor-gateway.service" CACHE STRING
      "systemd unit of the sensor-network gateway daemon on the board (started before alarmpanel)")
  set(ALARM_SMS_UNIT "sms-daemon.service" CACHE STRING
      "systemd unit of the SMS daemon on the board (started before alarmpanel)")
  configure_file(${ALARM_PACKAGING_DIR}/systemd/alarmpanel.service.in
                 ${ALARM_DEB_STAGE}/alarmpanel.service @ONLY)
  install(FILES ${ALARM_DEB_STAGE}/alarmpanel.service
          DESTINATION ${ALARM_SYSTEMD_UNIT_DIR} COMPONENT alarmpanel)
endif()
# The simulators' units under names of their own, never the daemons' (installed, not enabled):
# the panel's unit pulls in the daemons, and a simulator must not be started in their place.
foreach(sim gateway-sim sms-sim centre-sim)
  if(TARGET ${sim})
    configure_file(${ALARM_PACKAGING_DIR}/simulators/${sim}.service.in
                   ${ALARM_DEB_STAGE}/${sim}.service @ONLY)
    install(FILES ${ALARM_DEB_STAGE}/${sim}.service
            DESTINATION ${ALARM_SYSTEMD_UNIT_DIR} COMPONENT simulators)
  endif()
endforeach()

# --- copyright, changelog and lintian overrides of every package ------------------------------
# Debian policy: /usr/share/doc/<package>/copyright (machine-readable) and a changelog
# compressed with gzip -9n (no name, no time stamp: the same bytes on every build).
configure_file(${ALARM_PACKAGING_DIR}/debian/changelog.in ${ALARM_DEB_STAGE}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nc ${ALARM_DEB_STAGE}/changelog.Debian
                OUTPUT_FILE ${ALARM_DEB_STAGE}/changelog.Debian.gz
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip failed on the Debian changelog")
endif()
foreach(component IN LISTS alarm_deb_components)
  alarm_deb_package_name(package ${component})
  install(FILES ${ALARM_PACKAGING_DIR}/debian/copyright ${ALARM_DEB_STAGE}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${ALARM_PACKAGING_DIR}/lintian/${package})
    install(FILES ${ALARM_PACKAGING_DIR}/lintian/${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  endif()
endforeach()

# --- manual pages and bash completion ---------------------------------------------------------
# Sources in docs/man (man(7) macros); installed compressed with gzip -9n like the changelog.
# alarm_install_man(<component> <page>...): pages named <name>.<section>.
function(alarm_install_man component)
  foreach(page IN LISTS ARGN)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
    set(out ${ALARM_DEB_STAGE}/man/${page})
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${out} @ONLY)
    execute_process(COMMAND gzip -9nf ${out} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${out}")
    endif()
    install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
    set_property(GLOBAL APPEND PROPERTY ALARM_MAN_PAGES ${out}.gz)
  endforeach()
endfunction()
if(TARGET alarmpanel)
  alarm_install_man(alarmpanel alarmpanel.1)
endif()
foreach(pair meshlink_cli:meshlink texter_tool:texter tagreader_tool:tagreader alarmfleet:alarmfleet)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 name)
  if(TARGET ${target})
    alarm_install_man(tools ${name}.1)
    install(FILES ${ALARM_PACKAGING_DIR}/completions/${name}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  endif()
endforeach()
foreach(sim gateway-sim sms-sim reader-sim centre-sim)
  if(TARGET ${sim})
    alarm_install_man(simulators ${sim}.1)
  endif()
endforeach()
foreach(lib meshlink texter tagreader)
  if(TARGET ${lib})
    alarm_install_man(${lib}_dev lib${lib}.3)
  endif()
endforeach()

# --- CPack: Debian packages -------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wireless-alarm)
set(CPACK_PACKAGE_VENDOR "wireless-alarm authors")
set(CPACK_PACKAGE_CONTACT "Wireless alarm maintainers <maintainers@wireless-alarm.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${alarm_deb_components})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ALARM_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(DEFINED ALARM_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ALARM_DEB_ARCH})
endif()
# Files and folders root-owned and 0644/0755 whatever the build machine's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Dependencies on the C library, libstdc++ and Qt from the binaries (dpkg-shlibdeps). The
# project's own libraries are found in the build tree (they are in no installed package, so
# dpkg-shlibdeps names no package for them); the packages that use them depend on them below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(lib meshlink texter tagreader)
  if(TARGET ${lib})
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${lib})
  endif()
endforeach()
# shlibs of the library packages: dependants built against 1.x need at least this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(lib_summary_meshlink "client library of the sensor-network gateway daemon")
set(lib_summary_texter "client library of the SMS daemon (Qt)")
set(lib_summary_tagreader "library for serial RFID tag readers")
set(lib_text_meshlink
  "registers with the gateway over TCP, reports sensor events to\na callback and answers queries about the nodes of the sensor network.\nC API.")
set(lib_text_texter
  "sends SMS through the SMS daemon and receives the SMS it\nforwards. Qt 6 API.")
set(lib_text_tagreader
  "drives RFID tag readers on a serial line (terminal settings,\nreads of tag numbers, the 900 MHz UHF reader). C API.")

foreach(component IN LISTS alarm_deb_components)
  string(TOUPPER ${component} C)
  alarm_deb_package_name(package ${component})
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${package})
  if(component MATCHES "^(meshlink|texter|tagreader)$")
    set(lib ${component})
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION libs)
    set(CPACK_COMPONENT_${C}_DESCRIPTION
      "${lib_summary_${lib}}\nlib${lib} ${lib_text_${lib}}\n.\nThis package holds the shared library.")
    # ldconfig through dpkg's trigger; the maintainer scripts exist only so that CPack writes
    # none of its own (which would call ldconfig directly).
    set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA
      ${ALARM_PACKAGING_DIR}/library/triggers
      ${ALARM_PACKAGING_DIR}/library/postinst
      ${ALARM_PACKAGING_DIR}/library/postrm)
    # A symbols file where the library exports a plain C API (packaging/symbols/<package>).
    if(EXISTS ${ALARM_PACKAGING_DIR}/symbols/${package})
      configure_file(${ALARM_PACKAGING_DIR}/symbols/${package} ${ALARM_DEB_STAGE}/${package}/symbols
                     COPYONLY)
      list(APPEND CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${ALARM_DEB_STAGE}/${package}/symbols)
    endif()
  elseif(component MATCHES "^(meshlink|texter|tagreader)_dev$")
    set(lib ${CMAKE_MATCH_1})
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION libdevel)
    set(CPACK_COMPONENT_${C}_DESCRIPTION
      "${lib_summary_${lib}} - development files\nlib${lib} ${lib_text_${lib}}\n.\nThis package holds the headers, the pkg-config file and the CMake package.")
    set(CPACK_COMPONENT_${C}_DEPENDS ${lib})
    set(CPACK_DEBIAN_${C}_PACKAGE_SHLIBDEPS OFF)
  endif()
endforeach()
# libtexter's headers and CMake package need Qt's; the C libraries' need nothing else.
set(CPACK_DEBIAN_TEXTER_DEV_PACKAGE_DEPENDS "qt6-base-dev")

# alarm_deb_own_libs(<var> <library>...): the Depends entries on the project's own libraries.
function(alarm_deb_own_libs var)
  set(deps "")
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      list(APPEND deps "lib${lib}${PROJECT_VERSION_MAJOR} (>= ${ALARM_DEB_VERSION})")
    endif()
  endforeach()
  list(JOIN deps ", " deps)
  set(${var} "${deps}" PARENT_SCOPE)
endfunction()

set(CPACK_DEBIAN_ALARMPANEL_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_ALARMPANEL_DESCRIPTION
  "wireless alarm panel for a touch screen\nShows the state of the wireless door and infrared sensors reported by the\nsensor-network gateway daemon and sends an SMS through the SMS daemon when an\nalarm starts. Runs full-screen on the framebuffer as the systemd service\nalarmpanel.service (installed, neither enabled nor started).")
alarm_deb_own_libs(CPACK_DEBIAN_ALARMPANEL_PACKAGE_DEPENDS meshlink texter tagreader)
# The linuxfb, offscreen and xcb platform plugins ship in libqt6gui6 (found by dpkg-shlibdeps);
# a font for the panel's texts.
# libmosquitto is loaded only when MQTT is configured: no dependency that dpkg-shlibdeps sees.
set(CPACK_DEBIAN_ALARMPANEL_PACKAGE_RECOMMENDS "fonts-dejavu-core, libmosquitto1")
set(CPACK_DEBIAN_ALARMPANEL_PACKAGE_CONTROL_EXTRA
  ${ALARM_PACKAGING_DIR}/alarmpanel/postinst
  ${ALARM_PACKAGING_DIR}/alarmpanel/prerm
  ${ALARM_PACKAGING_DIR}/alarmpanel/postrm)

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "command-line tools for the wireless alarm's daemons and readers\nmeshlink queries the sensor-network gateway daemon and follows its events,\ntexter sends and receives SMS through the SMS daemon, tagreader reads tags\nfrom a serial RFID reader, alarmfleet watches every alarm panel on an MQTT\nbroker.")
alarm_deb_own_libs(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS meshlink texter tagreader)

set(CPACK_DEBIAN_SIMULATORS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIMULATORS_DESCRIPTION
  "simulated daemons, RFID reader and monitoring centre for the wireless alarm\ngateway-sim, sms-sim and reader-sim stand in for the real daemons and\nreaders when testing the panel, the tools or a program of one's own;\ncentre-sim plays the SIA DC-09 receiver of the monitoring centre the panel\nreports to. The daemons' simulators listen on the real daemons' ports, so\nnothing on a board depends on them. The services gateway-sim.service,\nsms-sim.service and centre-sim.service are installed, neither enabled nor\nstarted.")
set(CPACK_DEBIAN_SIMULATORS_PACKAGE_CONTROL_EXTRA
  ${ALARM_PACKAGING_DIR}/simulators/postinst
  ${ALARM_PACKAGING_DIR}/simulators/prerm
  ${ALARM_PACKAGING_DIR}/simulators/postrm)

# dpkg-shlibdeps runs at packaging time; in a cross build it must look at the board's
# architecture. The project config file below is read by cpack itself.
set(ALARM_CPACK_HOST_ARCH "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in
               ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
