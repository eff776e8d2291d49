# The Debian package (scripts/package runs cpack): whatever the install rules install, with the
# runtime dependencies read from the binaries by dpkg-shlibdeps.
include(GNUInstallDirs)
if(NOT TARGET quillora-vumo)
  return()
endif()

# The documentation Debian wants: the copyright statement, the changelog and a manual page,
# compressed without a name or time stamp in the gzip header.
set(QL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quillora-vumo)
set(QL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(QL_MANPAGE ${CMAKE_BINARY_DIR}/packaging/quillora-vumo.1)
configure_file(${CMAKE_SOURCE_DIR}/packaging/quillora-vumo.1.in ${QL_MANPAGE} @ONLY)
add_custom_command(OUTPUT ${QL_CHANGELOG_GZ} ${QL_MANPAGE}.gz
  COMMAND sh -c "gzip -9n -c '${CMAKE_SOURCE_DIR}/packaging/debian/changelog' > '${QL_CHANGELOG_GZ}'"
  COMMAND sh -c "gzip -9n -c '${QL_MANPAGE}' > '${QL_MANPAGE}.gz'"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${QL_MANPAGE} VERBATIM)
add_custom_target(ql_package_docs ALL DEPENDS ${QL_CHANGELOG_GZ} ${QL_MANPAGE}.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${QL_CHANGELOG_GZ}
        DESTINATION ${QL_DOC_DIR})
install(FILES ${QL_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora-vumo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR quillora)
set(CPACK_PACKAGE_CONTACT "quillora <desktop@quillora.example>")
# scripts/package configures the prefix /usr, so the entries name /usr/bin/quillora-vumo.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quillora.example)
# CPack indents the lines after the first one itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desk-booking presence companion in the tray
quillora Vumo tells the quillora desk-booking service which networks and
monitors the computer is attached to, so that the service can recognise the
office and keep the employee's presence alive. It signs in through the
browser and shows its dashboard in a small window.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The token store and the sign-in reminder use session services (Secret Service, notifications)
# that a desktop normally brings; the program starts without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, notification-daemon")
# The autostart entry lives in /etc: a configuration file the user may edit.
set(QL_CONFFILES ${CMAKE_BINARY_DIR}/packaging/conffiles)
file(WRITE ${QL_CONFFILES} "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart/com.quillora.client.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QL_CONFFILES})
include(CPack)
