# make install / cmake --install BUILD --prefix P: the program, the speech library it opens, a menu
# entry and the icons, and a manifest of what was written for make uninstall (uninstall.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/layout.cmake)

set(_mewlark_dirs bin ${MEWLARK_INSTALL_LIBDIR} share/applications)
foreach(n IN LISTS MEWLARK_ICON_SIZES)
  list(APPEND _mewlark_dirs share/icons/hicolor/${n}x${n}/apps)
endforeach()
install(CODE "set(MEWLARK_INSTALL_DIRS \"${_mewlark_dirs}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/install-steps.cmake\")
mewlark_install_begin()")

install(TARGETS mewlark RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/third_party/sherpa-onnx/libsherpa-onnx-c-api.so
  ${CMAKE_SOURCE_DIR}/third_party/sherpa-onnx/libonnxruntime.so DESTINATION ${MEWLARK_INSTALL_LIBDIR})
foreach(n IN LISTS MEWLARK_ICON_SIZES)
  set(_mewlark_icon ${CMAKE_SOURCE_DIR}/icons/icon-${n}.png)
  if(n EQUAL 256)
    set(_mewlark_icon ${CMAKE_SOURCE_DIR}/icons/icon.png)
  endif()
  install(FILES ${_mewlark_icon} DESTINATION share/icons/hicolor/${n}x${n}/apps RENAME ${MEWLARK_APP_ID}.png)
endforeach()

install(CODE "mewlark_install_entry()
mewlark_install_end()")
