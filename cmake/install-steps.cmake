# The steps of cmake --install that are more than copying a file; included into its script by
# install.cmake, where CMAKE_INSTALL_PREFIX is the prefix being installed to.
include(${CMAKE_CURRENT_LIST_DIR}/layout.cmake)

# The prefix as the files land in it: DESTDIR stages a package, the prefix is where it will run.
set(_mewlark_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_mewlark_manifest "${_mewlark_root}/${MEWLARK_INSTALL_MANIFEST}")

# Folders that are not there yet are ours to remove again; what an earlier install wrote stays listed.
function(mewlark_install_begin)
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
    message(FATAL_ERROR "The install prefix must be an absolute path, not ${CMAKE_INSTALL_PREFIX}")
  endif()
  set(listed "")
  if(EXISTS "${_mewlark_manifest}")
    file(STRINGS "${_mewlark_manifest}" listed)
  endif()
  foreach(d IN LISTS MEWLARK_INSTALL_DIRS)
    set(path "")
    string(REPLACE "/" ";" parts "${d}")
    foreach(p IN LISTS parts)
      string(APPEND path "${p}/")
      if(NOT EXISTS "${_mewlark_root}/${path}")
        list(APPEND listed "${path}")
      endif()
    endforeach()
  endforeach()
  set(MEWLARK_LISTED "${listed}" PARENT_SCOPE)
endfunction()

# The menu entry runs the installed program by its full path; the path goes through the Exec
# quoting (\ " ` $ escaped inside double quotes, % doubled) and then the escapes of every string
# value, as the program's own run-at-logon entry does.
function(mewlark_install_entry)
  string(REPLACE [[\]] [[\\]] q "${CMAKE_INSTALL_PREFIX}/bin/mewlark")
  string(REPLACE [["]] [[\"]] q "${q}")
  string(REPLACE [[`]] [[\`]] q "${q}")
  string(REPLACE [[$]] [[\$]] q "${q}")
  string(REPLACE [[%]] [[%%]] q "${q}")
  set(q "\"${q}\"")
  string(REPLACE [[\]] [[\\]] q "${q}")
  string(REPLACE "\n" [[\n]] q "${q}")
  string(REPLACE "\t" [[\t]] q "${q}")
  string(REPLACE "\r" [[\r]] q "${q}")
  set(entry "${_mewlark_root}/share/applications/${MEWLARK_APP_ID}.desktop")
  message(STATUS "Installing: ${entry}")
  file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Version=1.0
Name=Mewlark
Exec=${q}
Icon=${MEWLARK_APP_ID}
Terminal=false
StartupNotify=false
Categories=Game;Amusement;
")
  file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # Listed as CMake lists what it installs: without DESTDIR.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/share/applications/${MEWLARK_APP_ID}.desktop")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# One path a line, relative to the prefix; folders end with "/". Lists itself.
function(mewlark_install_end)
  set(lines "${MEWLARK_LISTED}")
  string(LENGTH "${CMAKE_INSTALL_PREFIX}/" n)
  foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(SUBSTRING "${f}" 0 ${n} head)
    if(head STREQUAL "${CMAKE_INSTALL_PREFIX}/")
      string(SUBSTRING "${f}" ${n} -1 rel)
      list(APPEND lines "${rel}")
    endif()
  endforeach()
  list(APPEND lines "${MEWLARK_INSTALL_MANIFEST}")
  list(REMOVE_DUPLICATES lines)
  list(SORT lines)
  list(JOIN lines "\n" text)
  message(STATUS "Installing: ${_mewlark_manifest}")
  file(WRITE "${_mewlark_manifest}" "${text}\n")
  file(CHMOD "${_mewlark_manifest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
