# make uninstall: cmake -DPREFIX=P -P cmake/uninstall.cmake removes what make install wrote under P,
# as its manifest lists it: the files, then the folders it made, each only once it is empty.
include(${CMAKE_CURRENT_LIST_DIR}/layout.cmake)

if(NOT PREFIX)
  message(FATAL_ERROR "PREFIX is not set")
endif()
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
set(root "$ENV{DESTDIR}${PREFIX}")
set(manifest "${root}/${MEWLARK_INSTALL_MANIFEST}")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Mewlark is not installed in ${PREFIX} (there is no ${manifest})")
endif()

file(STRINGS "${manifest}" lines)
set(dirs "")
foreach(l IN LISTS lines)
  # Never a path out of the prefix, whatever the file says.
  if(l STREQUAL "" OR IS_ABSOLUTE "${l}" OR l MATCHES "(^|/)\\.\\.?(/|$)")
    message(WARNING "Skipping ${l}: not a path inside the prefix")
  elseif(l MATCHES "/$")
    list(APPEND dirs "${l}")
  elseif(EXISTS "${root}/${l}" OR IS_SYMLINK "${root}/${l}")
    message(STATUS "Removed: ${root}/${l}")
    file(REMOVE "${root}/${l}")
  endif()
endforeach()

# A copy an interrupted update left beside the program (written as .mewlark.update-N, then renamed).
list(FIND lines "bin/mewlark" has_program)
if(has_program GREATER -1)
  # The prefix itself is no pattern.
  string(REPLACE "[" "[[]" pattern "${root}/bin")
  string(REPLACE "*" "[*]" pattern "${pattern}")
  string(REPLACE "?" "[?]" pattern "${pattern}")
  file(GLOB leftovers LIST_DIRECTORIES false "${pattern}/.mewlark.update-*")
  foreach(f IN LISTS leftovers)
    message(STATUS "Removed: ${f}")
    file(REMOVE "${f}")
  endforeach()
endif()

# Deepest first: a folder's own folders come after it in sorted order.
list(SORT dirs)
list(REVERSE dirs)
foreach(d IN LISTS dirs)
  if(IS_DIRECTORY "${root}/${d}" AND NOT IS_SYMLINK "${root}/${d}")
    # rmdir leaves a folder that holds anything, ours or not.
    execute_process(COMMAND rmdir "${root}/${d}" RESULT_VARIABLE kept OUTPUT_QUIET ERROR_QUIET)
    if(kept EQUAL 0)
      message(STATUS "Removed: ${root}/${d}")
    endif()
  endif()
endforeach()
