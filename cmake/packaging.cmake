# Installing korvelrv and korvelta with their man pages and documents, and the
# Debian package of everything installed (`cpack -G DEB` in the build
# directory). korvelview's install rules are in viewer/CMakeLists.txt.
#
#   what                                    where, under the prefix
#   korvelrv, korvelta                      bin/
#   doc/korvelrv.1, doc/korvelta.1          share/man/man1/
#   README.md, LICENSE, CHANGELOG.md,       share/doc/korvel/
#   examples/CALLERS.LOG
#
# The package adds what Debian asks of it to the installed tree (see
# debian_package.cmake).
include(GNUInstallDirs)

install(TARGETS korvelrv korvelta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/korvelrv.1 doc/korvelta.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE CHANGELOG.md examples/CALLERS.LOG DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the korvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "caller-log tools for the operator of a dial-up bulletin board")
# The lines of the long description, each within the 80 columns Debian allows.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "korvelrv reverses a text file line by line, the last line first, optionally"
  "only its newest lines: run on the board's caller log, it gives the newest"
  "calls first. korvelta turns that reversed log into the last-callers"
  "bulletin, one row per call with the caller's name, the date, the logon and"
  "logoff times, the length of the call, the connection speed and the node."
  "korvelview shows a bulletin in the terminal or as a web page.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The korvel developers <developers@korvel.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_package.cmake)
# Read by debian_package.cmake, which CPack runs with its own variables only.
set(CPACK_KORVEL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_KORVEL_MANDIR ${CMAKE_INSTALL_MANDIR})
include(CPack)
