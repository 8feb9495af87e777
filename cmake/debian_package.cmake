# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the installed tree of the package
# before it is packed: adds what Debian asks of a package and a plain install
# does without.
#
#   man pages of every program          gzipped
#   share/doc/korvel/copyright          the licence, in place of LICENSE
#   share/doc/korvel/changelog.gz       the release in Debian's form, pointing
#                                       to CHANGELOG.md beside it
#   share/lintian/overrides/korvel      the programs link statically on purpose
#
# gzip -9n keeps no name or time, so the same file always gives the same bytes.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${root}/${CPACK_KORVEL_DOCDIR}")
set(version "${CPACK_PACKAGE_VERSION}")

find_program(gzip gzip REQUIRED)
file(GLOB pages "${root}/${CPACK_KORVEL_MANDIR}/man*/*")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
  execute_process(COMMAND ${gzip} -9n "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(RENAME "${docdir}/LICENSE" "${docdir}/copyright")

# The date of the release is the one CHANGELOG.md gives it: "## 1.0.0 — 2026-12-24".
string(REPLACE "." "\\." version_pattern "${version}")
file(STRINGS "${docdir}/CHANGELOG.md" heading ENCODING UTF-8 REGEX "^## ${version_pattern} .* [0-9]+-[0-9]+-[0-9]+$")
if(NOT heading MATCHES "([0-9]+-[0-9]+-[0-9]+)$")
  message(FATAL_ERROR "CHANGELOG.md has no heading with the date of ${version}")
endif()
execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_1}" OUTPUT_VARIABLE release_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${docdir}/changelog"
  "${CPACK_PACKAGE_NAME} (${version}) stable; urgency=medium\n"
  "\n"
  "  * Release ${version}: see CHANGELOG.md.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${release_date}\n")
execute_process(COMMAND ${gzip} -9n "${docdir}/changelog" COMMAND_ERROR_IS_FATAL ANY)

file(WRITE "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
  "# The programs link statically: they start in a fraction of the time, which\n"
  "# shows on the small logs they mostly work on.\n"
  "${CPACK_PACKAGE_NAME}: statically-linked-binary [usr/bin/*]\n")
