# Install rules and the Debian package.
#
#   cmake --install build --prefix P       (or: cmake --build build --target install)
#   cd build && cpack -G DEB               -> pavilux_<version>_<arch>.deb
#
# P/bin/pavilux-mac                        the macOS build
# P/bin/pavilux-win -> ../libexec/pavilux/pavilux-win
# P/libexec/pavilux/pavilux-win, libCordlink.so
#                                          the Windows build with the bridge library it loads from
#                                          beside its executable (the link in bin resolves there)
# P/share/pavilux/Pavilux_en.qm            the English translation
# P/share/applications, metainfo, icons/hicolor, man/man1

include(GNUInstallDirs)

set(PAVILUX_ICON_NAME org.pavilux.Pavilux)
set(PAVILUX_DATA_DIR ${CMAKE_INSTALL_DATADIR}/pavilux)
# The Windows build and its library form one private folder, out of the
# linker's search path (no ldconfig calls in the package).
set(PAVILUX_PRIVATE_DIR ${CMAKE_INSTALL_LIBEXECDIR}/pavilux)

# The translation folder as seen from each executable's install folder, so
# that an installed tree can be moved as a whole.
file(RELATIVE_PATH PAVILUX_DATA_FROM_BIN /root/${CMAKE_INSTALL_BINDIR} /root/${PAVILUX_DATA_DIR})
file(RELATIVE_PATH PAVILUX_DATA_FROM_PRIVATE /root/${PAVILUX_PRIVATE_DIR} /root/${PAVILUX_DATA_DIR})
target_compile_definitions(pavilux-mac PRIVATE PAVILUX_ICON_NAME="${PAVILUX_ICON_NAME}"
  PAVILUX_DATA_FROM_BIN="${PAVILUX_DATA_FROM_BIN}" PAVILUX_APP_ID="org.pavilux.PaviluxMac")
target_compile_definitions(pavilux-win PRIVATE PAVILUX_ICON_NAME="${PAVILUX_ICON_NAME}"
  PAVILUX_DATA_FROM_BIN="${PAVILUX_DATA_FROM_PRIVATE}" PAVILUX_APP_ID="org.pavilux.PaviluxWin")

install(TARGETS pavilux-mac RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pavilux-win RUNTIME DESTINATION ${PAVILUX_PRIVATE_DIR})
install(TARGETS Cordlink LIBRARY DESTINATION ${PAVILUX_PRIVATE_DIR})
file(RELATIVE_PATH PAVILUX_WIN_LINK /root/${CMAKE_INSTALL_BINDIR} /root/${PAVILUX_PRIVATE_DIR}/pavilux-win)
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pavilux-win\")
  message(STATUS \"Installing: \${link} -> ${PAVILUX_WIN_LINK}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${link}\")
  file(CREATE_LINK \"${PAVILUX_WIN_LINK}\" \"\${link}\" SYMBOLIC)
")
install(FILES ${PAVILUX_QM} DESTINATION ${PAVILUX_DATA_DIR})

# Desktop entries and AppStream metainfo, one per program.
set(PAVILUX_INSTALL_GEN ${CMAKE_BINARY_DIR}/install-files)
foreach(build mac win)
  set(PAVILUX_PROGRAM pavilux-${build})
  set(PAVILUX_ENTRY_NAME_ZH "Pavilux")
  if(build STREQUAL "mac")
    set(PAVILUX_APP_ID org.pavilux.PaviluxMac)
    set(PAVILUX_ENTRY_NAME "Pavilux")
    set(PAVILUX_ENTRY_COMMENT "Show, annotate, photograph and record a document camera's live picture")
    set(PAVILUX_ENTRY_COMMENT_ZH "显示文档摄像头的实时画面，批注、拍照和录像")
    set(PAVILUX_ENTRY_EXTRA "This is the macOS build: local capture, camera commands over the camera's USB Video Class interface, and a phone on the network as the camera.")
  else()
    set(PAVILUX_APP_ID org.pavilux.PaviluxWin)
    set(PAVILUX_ENTRY_NAME "Pavilux (Windows build)")
    set(PAVILUX_ENTRY_NAME_ZH "Pavilux（Windows 版）")
    set(PAVILUX_ENTRY_COMMENT "Document camera viewer with split-screen comparison, title strip and digital zoom")
    set(PAVILUX_ENTRY_COMMENT_ZH "文档摄像头查看器，带分屏对比、标题条和数字变焦")
    set(PAVILUX_ENTRY_EXTRA "This is the Windows build: split-screen comparison, a frozen title strip, digital zoom and the camera lamp; settings, photos and recordings in the documents folder.")
  endif()
  configure_file(cmake/install/pavilux.desktop.in ${PAVILUX_INSTALL_GEN}/${PAVILUX_APP_ID}.desktop @ONLY)
  configure_file(cmake/install/pavilux.metainfo.xml.in ${PAVILUX_INSTALL_GEN}/${PAVILUX_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PAVILUX_INSTALL_GEN}/${PAVILUX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PAVILUX_INSTALL_GEN}/${PAVILUX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endforeach()

# The application icon at the usual sizes, drawn by the icon generator.
set(PAVILUX_HICOLOR ${PAVILUX_INSTALL_GEN}/hicolor)
set(PAVILUX_ICON_STAMP ${PAVILUX_INSTALL_GEN}/hicolor.stamp)
add_custom_command(OUTPUT ${PAVILUX_ICON_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PAVILUX_HICOLOR}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:pavilux-icongen> --app-icon ${PAVILUX_HICOLOR} ${PAVILUX_ICON_NAME}
  COMMAND ${CMAKE_COMMAND} -E touch ${PAVILUX_ICON_STAMP}
  DEPENDS pavilux-icongen
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(pavilux-app-icon ALL DEPENDS ${PAVILUX_ICON_STAMP})
install(DIRECTORY ${PAVILUX_HICOLOR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Manual pages from each program's --help and --version.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)
if(HELP2MAN_PROGRAM AND GZIP_PROGRAM)
  set(PAVILUX_MAN_PAGES)
  foreach(build mac win)
    set(page ${PAVILUX_INSTALL_GEN}/pavilux-${build}.1)
    if(build STREQUAL "mac")
      set(what "document camera viewer (macOS build)")
    else()
      set(what "document camera viewer (Windows build)")
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN_PROGRAM} --no-info --section=1 --name=${what} --output=${page}
              --include=${CMAKE_SOURCE_DIR}/cmake/install/pavilux-${build}.h2m
              $<TARGET_FILE:pavilux-${build}>
      COMMAND ${GZIP_PROGRAM} -9nf ${page}
      DEPENDS pavilux-${build} ${CMAKE_SOURCE_DIR}/cmake/install/pavilux-${build}.h2m
      COMMENT "Writing the manual page of pavilux-${build}"
      VERBATIM)
    list(APPEND PAVILUX_MAN_PAGES ${page}.gz)
  endforeach()
  add_custom_target(pavilux-man ALL DEPENDS ${PAVILUX_MAN_PAGES})
  install(FILES ${PAVILUX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man or gzip not found: no manual pages")
endif()

# The Debian package. Its dependencies come from the installed binaries
# (dpkg-shlibdeps). The test camera, the device simulator and the other
# developer tools are not part of it.
set(PAVILUX_MAINTAINER "Pavilux developers <pavilux@example.org>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavilux)
set(CPACK_PACKAGE_VENDOR Pavilux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "document camera viewer with annotations, photos and recordings")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PAVILUX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS adb)
# The summary is the first line; the rest follows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pavilux shows the live picture of a document camera (a visualizer) big,
with panels of large buttons: camera controls, picture effects, annotations
drawn over the live picture, photos saved as JPEG and recordings saved as
AVI with sound from the microphone. The picture comes from a local USB
camera or from an Android phone serving as the camera, over USB (adb) or
over the network.

Two programs: pavilux-mac (the macOS build) and pavilux-win (the Windows
build).")
include(CPack)
