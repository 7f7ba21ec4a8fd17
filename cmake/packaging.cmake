# make package: a Debian package of what make install puts, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunedeck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen karaoke song finder for the terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "A keyboard-driven finder for a Shift-JIS song catalogue (tunedeck.csv) that\n\
hands the chosen song's number to an infrared sender. With a sender for LIRC\n\
and the tools that check a catalogue and make one from a UTF-8 song list.")
# Who answers for the package; a packager sets their own.
set(TUNEDECK_MAINTAINER "tunedeck maintainers <maintainers@tunedeck.example>"
    CACHE STRING "the package's Maintainer: a name and an address")
set(CPACK_PACKAGE_CONTACT "${TUNEDECK_MAINTAINER}")
# The package's own revision of the project's version: its changelog says
# what changed in each, newest first (docs/package/changelog.in).
set(TUNEDECK_DEB_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TUNEDECK_DEB_RELEASE})
configure_file(docs/package/changelog.in ${CMAKE_BINARY_DIR}/package/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES COPYRIGHT DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS lirc)
include(CPack)
