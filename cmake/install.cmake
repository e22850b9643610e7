# What a board's machine gets: the program, its manual page, and the demo
# board as an example to copy; and the Debian package built from them.
install(TARGETS tomehall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/tomehall.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What the door writes while the demo runs stays out of the example.
install(DIRECTORY demo/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/example
        PATTERN "*.LOG" EXCLUDE PATTERN "TOMEHALL.ERR" EXCLUDE)

set(CPACK_PACKAGE_NAME tomehall)
set(CPACK_PACKAGE_VENDOR "The Tome Hall")
set(CPACK_PACKAGE_CONTACT "The Tome Hall <sysop@tomehall.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A bulletin-board door that shows the sysop's publications, text articles and colour ANSI \
art, page by page, to one caller, with downloads through the sysop's transfer programs and a \
status line and function keys on the sysop's screen.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lrzsz)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  # The libraries the program links (ncursesw, libtelnet, the C++ runtime),
  # with the versions they were built against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libncursesw6, libtinfo6, libtelnet2")
endif()
include(CPack)
