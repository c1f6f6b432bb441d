# What `cmake --install` lays out and how CPack splits it into Debian packages.
# Included once, after every component, from the top-level CMakeLists.
#
#   bin/                          the programs users run
#   lib/vexa/                     libraries and plug-ins loaded at run time, and
#                                 bussetup, which PortKit runs from its own folder
#   share/vexa/                   the virtual COM package's INF files, the trace dissector
#   share/man, share/applications, share/icons, share/bash-completion
#   lib/systemd/system, lib/sysusers.d, lib/tmpfiles.d
#
# Programs find these from wherever they are (common/companions), so the same
# binaries run from the build tree and from the installed layout. Targets that
# are not built (yet) are skipped, so each component can land on its own.
include(GNUInstallDirs)

# A package build needs no tests: -DVEXA_TESTS=OFF leaves the test programs
# and fuzz replayers out of "all" (they stay buildable by name).
option(VEXA_TESTS "Build the test programs with the rest" ON)
function(vexa_exclude_tests dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND t MATCHES "(_tests|_fuzz)$")
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vexa_exclude_tests(${sub})
  endforeach()
endfunction()
if(NOT VEXA_TESTS)
  vexa_exclude_tests(${CMAKE_SOURCE_DIR})
endif()

# Private to the project: never the multiarch library folder.
set(VEXA_INSTALL_LIBDIR lib/vexa)
set(VEXA_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vexa)
set(VEXA_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(VEXA_LIBDIR ${CMAKE_INSTALL_PREFIX}/${VEXA_INSTALL_LIBDIR})
set(VEXA_DATADIR ${CMAKE_INSTALL_PREFIX}/${VEXA_INSTALL_DATADIR})
set(VEXA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# Which package each command belongs to; its manual page, completion and
# install rules follow from here.
set(VEXA_COMMANDS_relay linkrelay vcpbus vreg bussetup portkit-setup panelsim)
set(VEXA_COMMANDS_ladder panelhost plcsim ladderfile)
set(VEXA_COMMANDS_cardstager cardstager)
set(VEXA_PACKAGES relay ladder cardstager)
set(VEXA_PACKAGE_NAME_relay vexa-linkrelay)
set(VEXA_PACKAGE_NAME_ladder vexa-ladder)
set(VEXA_PACKAGE_NAME_cardstager vexa-cardstager)

# vexa_install(COMPONENT c [PROGRAMS t...] [PRIVATE t...])
function(vexa_install)
  cmake_parse_arguments(I "" "COMPONENT" "PROGRAMS;PRIVATE" ${ARGN})
  foreach(t ${I_PROGRAMS})
    if(TARGET ${t})
      install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${I_COMPONENT})
    endif()
  endforeach()
  foreach(t ${I_PRIVATE})
    if(TARGET ${t})
      # COMPONENT belongs to each kind of file on its own.
      install(TARGETS ${t}
        RUNTIME DESTINATION ${VEXA_INSTALL_LIBDIR} COMPONENT ${I_COMPONENT}
        LIBRARY DESTINATION ${VEXA_INSTALL_LIBDIR} COMPONENT ${I_COMPONENT})
    endif()
  endforeach()
endfunction()

vexa_install(COMPONENT relay
  PROGRAMS linkrelay vcpbus vreg portkit-setup panelsim
  PRIVATE bussetup portkit usblink)
vexa_install(COMPONENT ladder
  PROGRAMS panelhost plcsim ladderfile
  PRIVATE ladder_mp)
vexa_install(COMPONENT cardstager
  PROGRAMS cardstager
  PRIVATE boxmodel Ioctl)

if(TARGET bussetup)
  # Users run it from the INF folder; PortKit runs the one beside itself.
  file(GLOB vexa_infs ${CMAKE_SOURCE_DIR}/Tools/LinkRelay/BusSetup/inf/*.inf)
  install(FILES ${vexa_infs} DESTINATION ${VEXA_INSTALL_DATADIR} COMPONENT relay)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  file(CREATE_LINK ../${VEXA_INSTALL_LIBDIR}/bussetup ${CMAKE_BINARY_DIR}/packaging/bussetup SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/bussetup DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT relay)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/Tools/LinkRelay/trace/dissector/linkrelay.lua)
  install(FILES ${CMAKE_SOURCE_DIR}/Tools/LinkRelay/trace/dissector/linkrelay.lua
    DESTINATION ${VEXA_INSTALL_DATADIR} COMPONENT relay)
endif()

# systemd units, the services' user and its state folder.
set(VEXA_UNITS_relay vcpbus.service linkrelay-run.service panelsim@.service)
set(VEXA_UNITS_ladder plcsim@.service)
set(VEXA_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system CACHE PATH "Where the systemd units go")
foreach(pkg ${VEXA_PACKAGES})
  foreach(unit ${VEXA_UNITS_${pkg}})
    configure_file(${VEXA_PACKAGING_DIR}/systemd/${unit}.in ${CMAKE_BINARY_DIR}/packaging/systemd/${unit} @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/systemd/${unit} DESTINATION ${VEXA_UNIT_DIR} COMPONENT ${pkg})
  endforeach()
endforeach()
install(FILES ${VEXA_PACKAGING_DIR}/systemd/vexa.sysusers DESTINATION lib/sysusers.d RENAME vexa.conf COMPONENT relay)
install(FILES ${VEXA_PACKAGING_DIR}/systemd/vexa.tmpfiles DESTINATION lib/tmpfiles.d RENAME vexa.conf COMPONENT relay)

# Desktop entries and icons of the two windows.
foreach(app linkrelay:relay cardstager:cardstager)
  string(REPLACE ":" ";" app ${app})
  list(GET app 0 name)
  list(GET app 1 pkg)
  if(TARGET ${name})
    install(FILES ${VEXA_PACKAGING_DIR}/desktop/vexa-${name}.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${pkg})
    install(FILES ${VEXA_PACKAGING_DIR}/icons/vexa-${name}.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ${pkg})
  endif()
endforeach()

# Manual pages: markdown converted by go-md2man (small, one job, in Debian),
# compressed as Debian ships them.
find_program(VEXA_GO_MD2MAN go-md2man)
find_program(VEXA_GZIP gzip)
set(VEXA_MAN_DIR ${CMAKE_BINARY_DIR}/packaging/man)
set(vexa_man_outputs)
function(vexa_man page section pkg)
  set(md ${VEXA_MAN_DIR}/${page}.${section}.md)
  set(out ${VEXA_MAN_DIR}/${page}.${section})
  configure_file(${VEXA_PACKAGING_DIR}/man/${page}.${section}.md ${md} @ONLY)
  add_custom_command(OUTPUT ${out} ${out}.gz
    COMMAND ${VEXA_GO_MD2MAN} -in ${md} -out ${out}
    COMMAND ${VEXA_GZIP} -9nfk ${out}
    DEPENDS ${md}
    COMMENT "Manual page ${page}(${section})")
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${pkg})
  set(vexa_man_outputs ${vexa_man_outputs} ${out} PARENT_SCOPE)
endfunction()
if(VEXA_GO_MD2MAN AND VEXA_GZIP)
  foreach(pkg ${VEXA_PACKAGES})
    foreach(cmd ${VEXA_COMMANDS_${pkg}})
      vexa_man(${cmd} 1 ${pkg})
    endforeach()
  endforeach()
  vexa_man(vexa 7 relay)
  add_custom_target(vexa_man ALL DEPENDS ${vexa_man_outputs})
else()
  message(WARNING "go-md2man not found (scripts/deps.sh installs it): no manual pages")
endif()

# Bash completion: one script for every command, installed under each name.
foreach(pkg ${VEXA_PACKAGES})
  foreach(cmd ${VEXA_COMMANDS_${pkg}})
    install(FILES ${VEXA_PACKAGING_DIR}/completion/vexa.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${cmd} COMPONENT ${pkg})
  endforeach()
endforeach()

# Each package's copyright and changelog, as Debian wants them.
foreach(pkg ${VEXA_PACKAGES})
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${VEXA_PACKAGE_NAME_${pkg}})
  install(FILES ${VEXA_PACKAGING_DIR}/debian/copyright DESTINATION ${doc} COMPONENT ${pkg})
  set(changelog ${CMAKE_BINARY_DIR}/packaging/${pkg}/changelog.Debian)
  set(VEXA_PACKAGE ${VEXA_PACKAGE_NAME_${pkg}})
  configure_file(${VEXA_PACKAGING_DIR}/debian/changelog.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${VEXA_GZIP} -9nfk ${changelog}
    DEPENDS ${changelog})
  list(APPEND vexa_changelogs ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION ${doc} COMPONENT ${pkg})
endforeach()
add_custom_target(vexa_changelogs ALL DEPENDS ${vexa_changelogs})

include(cmake/Packages.cmake)
include(packaging/tests/Tests.cmake)
