# Installing korvelrv and korvelta with their man pages and documents, the
# uninstall of what `cmake --install` wrote, and the Debian package of
# everything installed (`cpack -G DEB` in a build directory of its own).
# korvelview's install rules are in viewer/CMakeLists.txt.
#
#   what                                    where, under the prefix
#   korvelrv, korvelta                      bin/
#   doc/korvelrv.1, doc/korvelta.1          share/man/man1/
#   README.md, LICENSE, CHANGELOG.md,       share/doc/korvel/
#   examples/CALLERS.LOG
#   doc/korvelview.png, doc/design.md,      share/doc/korvel/doc/, where README's
#   doc/korvelview-150-liberation.png,      links find them
#   doc/differences.md
#   doc/korvel-bulletin.service.in, .timer  share/doc/korvel/examples/, the service
#                                           naming the installed programs
#
# The package adds what Debian asks of it to the installed tree (see
# debian_package.cmake).
include(GNUInstallDirs)

install(TARGETS korvelrv korvelta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/korvelrv.1 doc/korvelta.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE CHANGELOG.md examples/CALLERS.LOG DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES doc/korvelview.png doc/korvelview-150-liberation.png doc/design.md doc/differences.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

# The example systemd units. The service names the programs where the install
# puts them, so it is made while installing, from the prefix of that install:
# the package's /usr, or the prefix given to `cmake --install`.
install(CODE "
  set(KORVEL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/doc/korvel-bulletin.service.in\"
                 \"${PROJECT_BINARY_DIR}/examples/korvel-bulletin.service\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/examples/korvel-bulletin.service doc/korvel-bulletin.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# `cmake --build BUILD --target uninstall` removes what `cmake --install BUILD`
# wrote, as BUILD/install_manifest.txt lists it. cpack writes that list too,
# with the paths of the package, so a package is built in a build directory of
# its own.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DKORVEL_MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -DKORVEL_DOCDIR_NAME=${CMAKE_INSTALL_DOCDIR} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  VERBATIM)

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
