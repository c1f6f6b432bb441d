# CPack: one Debian package per part of the install (see cmake/Install.cmake).
#   vexa-linkrelay   the relay tool, the virtual COM bus and its installers, the panel stand-in
#   vexa-ladder      the ladder transfer module with its runtime and controller stand-ins
#   vexa-cardstager  the project copy tool with the model library stand-ins
# Build them from a release build configured with -DCMAKE_INSTALL_PREFIX=/usr:
#   cmake --build build/release && (cd build/release && cpack)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexa-tools)
set(CPACK_PACKAGE_VENDOR "Vexa Tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vexa Tools maintainers <tools@vexa.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Engineering tools around the Vexa operator panels")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VEXA_PACKAGES})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Library dependencies from the binaries themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(vexa_debian ${CMAKE_SOURCE_DIR}/packaging/debian)

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME ${VEXA_PACKAGE_NAME_relay})
set(CPACK_COMPONENT_RELAY_DESCRIPTION
  "Virtual COM port relay to Vexa operator panels
 LinkRelay carries the serial bytes of PLC software through a virtual COM port
 pair to a driver and node of an operator panel, over Ethernet or USB. With the
 virtual COM bus (vcpbus), its installers (portkit-setup, bussetup), the
 registry tool vreg and the panel stand-in panelsim, and systemd units for a
 headless relay.")
# postinst makes the services' user.
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RELAY_PACKAGE_RECOMMENDS "fonts-dejavu-core | fonts-wqy-microhei")
set(CPACK_DEBIAN_RELAY_PACKAGE_SUGGESTS "socat")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
  ${vexa_debian}/relay/postinst ${vexa_debian}/relay/prerm ${vexa_debian}/relay/postrm)

set(CPACK_DEBIAN_LADDER_PACKAGE_NAME ${VEXA_PACKAGE_NAME_ladder})
set(CPACK_COMPONENT_LADDER_DESCRIPTION
  "Ladder transfer module for Vexa panels, with runtime and controller stand-ins
 ladder_mp.so dumps and loads the programs, tables and registers of an
 MP2000-series controller from the panel. panelhost hosts it on a simulated
 320x240 panel screen; plcsim answers as the controller; ladderfile inspects
 the dumped ladder data files.")
set(CPACK_DEBIAN_LADDER_PACKAGE_RECOMMENDS "fonts-dejavu-core | fonts-wqy-microhei")
set(CPACK_DEBIAN_LADDER_PACKAGE_CONTROL_EXTRA ${vexa_debian}/ladder/prerm ${vexa_debian}/ladder/postrm)

set(CPACK_DEBIAN_CARDSTAGER_PACKAGE_NAME ${VEXA_PACKAGE_NAME_cardstager})
set(CPACK_COMPONENT_CARDSTAGER_DESCRIPTION
  "Copies screen-editor projects into the Vexa PC panel runtime
 CardStager checks a project archive's fonts, controller drivers and model
 against this computer and copies it into the runtime's folder tree.")
set(CPACK_DEBIAN_CARDSTAGER_PACKAGE_RECOMMENDS "fonts-dejavu-core | fonts-wqy-microhei")

include(CPack)
