# make package: a Debian package of what make install puts, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunedeck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen karaoke song finder for the terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "A keyboard-driven finder for a Shift-JIS song catalogue (tunedeck.csv) that\n\
hands the chosen song's number to an infrared sender. With a sender for LIRC\n\
and the tools that check a catalogue and make one from a UTF-8 song list.")
set(CPACK_PACKAGE_CONTACT "tunedeck maintainers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS lirc)
include(CPack)
