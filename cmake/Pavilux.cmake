# Sources are split in two sets:
#  - common sources behave the same in both builds and are compiled once
#    (library pavilux_common);
#  - build sources differ between the builds and are compiled once per build
#    (pavilux_mac with PAVILUX_BUILD_MAC, pavilux_win with PAVILUX_BUILD_WIN).
# Paths are relative to the top of the source tree.

function(pavilux_common_sources)
  set(files)
  foreach(f ${ARGN})
    list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PAVILUX_COMMON_SOURCES ${files})
endfunction()

function(pavilux_build_sources)
  set(files)
  foreach(f ${ARGN})
    list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PAVILUX_BUILD_SOURCES ${files})
endfunction()

# Resource lists (.qrc) compiled into every executable of both builds.
function(pavilux_resources)
  set(files)
  foreach(f ${ARGN})
    list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PAVILUX_RESOURCES ${files})
endfunction()

# Extra libraries the program links (besides Qt, FFmpeg, PortAudio).
function(pavilux_link_libraries)
  set_property(GLOBAL APPEND PROPERTY PAVILUX_EXTRA_LIBS ${ARGN})
endfunction()

function(pavilux_make_libraries)
  get_property(common GLOBAL PROPERTY PAVILUX_COMMON_SOURCES)
  get_property(build_sources GLOBAL PROPERTY PAVILUX_BUILD_SOURCES)
  get_property(extra GLOBAL PROPERTY PAVILUX_EXTRA_LIBS)

  add_library(pavilux_common STATIC ${common})
  # Headers may include their designer form (ui_*.h), generated per library.
  target_include_directories(pavilux_common PUBLIC ${CMAKE_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/pavilux_common_autogen/include)
  target_link_libraries(pavilux_common PUBLIC
    Qt5::Widgets Qt5::Gui Qt5::Core PkgConfig::FFMPEG PkgConfig::PORTAUDIO Threads::Threads ${extra})
  target_compile_options(pavilux_common PRIVATE -Wall -Wextra)

  foreach(build mac win)
    string(TOUPPER ${build} BUILD)
    add_library(pavilux_${build} STATIC ${build_sources})
    target_compile_definitions(pavilux_${build} PUBLIC PAVILUX_BUILD_${BUILD}=1)
    target_link_libraries(pavilux_${build} PUBLIC pavilux_common)
    target_include_directories(pavilux_${build} PUBLIC ${CMAKE_BINARY_DIR}/pavilux_${build}_autogen/include)
    target_compile_options(pavilux_${build} PRIVATE -Wall -Wextra)
  endforeach()
endfunction()

# Links a target against one build (mac or win) and compiles in that build's
# resources: the stylesheet and the icons.
function(pavilux_link_build target build)
  get_property(resources GLOBAL PROPERTY PAVILUX_RESOURCES)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/Resources/Style_${build}.qrc ${resources})
  target_link_libraries(${target} PRIVATE pavilux_${build})
endfunction()
