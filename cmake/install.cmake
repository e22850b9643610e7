# What a board's machine gets: the program, its manual page, and the demo
# board as an example to copy; and the Debian package built from them.
install(TARGETS tomehall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tomehall-web tomehall-serve RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tomehall)
# The door server's units for systemd, where Debian keeps a package's units,
# and those of a node per connection.
install(FILES systemd/tomehall-serve.socket systemd/tomehall-serve.service DESTINATION /lib/systemd/system)
install(FILES systemd/tomehall-node.socket systemd/tomehall-node@.service DESTINATION /lib/systemd/system)

# The manual page and the changelog compressed as Debian keeps them (gzip
# -9, no name or time inside, so the same text gives the same bytes).
find_program(GZIP gzip)
if(GZIP)
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/tomehall.1.gz)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${man_page}
                     COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/tomehall.1 > ${man_page}
                     DEPENDS doc/tomehall.1 VERBATIM)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog > ${changelog}
                     DEPENDS doc/changelog VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${man_page} ${changelog})
else()
  set(man_page doc/tomehall.1)
  set(changelog doc/changelog)
endif()
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md doc/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The web server's pages, and the terminal library that scripts/setup.sh
# installs from npm beside them, with its licence.
install(FILES web/index.html web/node.html web/call.html web/tomehall.js web/tomehall.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tomehall/web)
set(xterm_dir ${CMAKE_CURRENT_SOURCE_DIR}/web/node_modules/@xterm/xterm)
if(EXISTS ${xterm_dir}/lib/xterm.js)
  install(FILES ${xterm_dir}/lib/xterm.js ${xterm_dir}/css/xterm.css ${xterm_dir}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tomehall/web/xterm)
else()
  message(WARNING "web/node_modules has no @xterm/xterm (scripts/setup.sh installs it): "
                  "the installed web pages will lack their terminal")
endif()

# The demo board as an example to copy. What a demo run leaves in it (the
# nodes' locks, drop files and sockets, the logs, the error log) stays out;
# its launcher stays runnable.
install(DIRECTORY demo/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/example
        PATTERN "nodes" EXCLUDE PATTERN "*.LOG" EXCLUDE PATTERN "*.ERR" EXCLUDE PATTERN "*.lock" EXCLUDE
        PATTERN "*.sock" EXCLUDE PATTERN "node.sh" EXCLUDE)
install(PROGRAMS demo/node.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/example)

set(CPACK_PACKAGE_NAME tomehall)
set(CPACK_PACKAGE_VENDOR "The Tome Hall")
set(CPACK_PACKAGE_CONTACT "The Tome Hall <sysop@tomehall.invalid>")
# Debian's synopsis names what the package is, without an article; the
# description's lines fit an 80-column terminal.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file display door for bulletin boards")
set(CPACK_PACKAGE_DESCRIPTION
    "The Tome Hall is a bulletin-board door that shows the sysop's publications,\n\
text articles and colour ANSI art, page by page, to one caller, with\n\
downloads through the sysop's transfer programs, and a status line and\n\
function keys on the sysop's screen. A board starts it for each caller\n\
with the caller's line and drop file; the sysop may watch each node from\n\
a terminal or a browser.")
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libncursesw6, libtinfo6, libtelnet2, libssh-4, libsystemd0")
endif()
include(CPack)
