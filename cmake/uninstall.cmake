# Run by the uninstall target: removes every file that install_manifest.txt
# (KORVEL_MANIFEST) lists, then the project's documents directory
# (KORVEL_DOCDIR_NAME, share/doc/korvel under the prefix) and the directories
# in it once they are empty. Directories the project shares with others (bin/,
# share/man/man1/) stay.
if(NOT EXISTS "${KORVEL_MANIFEST}")
  message(FATAL_ERROR "${KORVEL_MANIFEST} is missing: nothing was installed from this build directory")
endif()
file(STRINGS "${KORVEL_MANIFEST}" installed)
set(docdirs "")
foreach(file IN LISTS installed)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  # The documents directory is the one whose path ends in KORVEL_DOCDIR_NAME.
  string(FIND "${file}" "/${KORVEL_DOCDIR_NAME}/" at REVERSE)
  if(at GREATER -1)
    string(LENGTH "/${KORVEL_DOCDIR_NAME}" length)
    math(EXPR end "${at} + ${length}")
    string(SUBSTRING "${file}" 0 ${end} docdir)
    get_filename_component(directory "${file}" DIRECTORY)
    list(APPEND docdirs "${directory}" "${docdir}")
  endif()
endforeach()
# Deepest first, so that a directory is empty when its turn comes.
list(REMOVE_DUPLICATES docdirs)
list(SORT docdirs ORDER DESCENDING)
foreach(directory IN LISTS docdirs)
  file(GLOB left "${directory}/*" "${directory}/.*")
  if(IS_DIRECTORY "${directory}" AND NOT left)
    message(STATUS "Removing ${directory}/")
    file(REMOVE_RECURSE "${directory}")
  endif()
endforeach()
