# The button icons: names and sizes the panels use, the selected variants, and
# that the committed files are what the generator draws. The icons come in
# through the resource registration of cmake/sources/icons.cmake, as in every
# executable of both builds (AREAS app only to keep the link small).
pavilux_add_test(NAME icons
  SOURCES icons/tst_icons.cpp ${CMAKE_SOURCE_DIR}/tools/icongen/IconArt.cpp
  AREAS app
  LIBS Qt5::Gui)
foreach(build mac win)
  target_include_directories(test_icons_${build} PRIVATE ${CMAKE_SOURCE_DIR}/tools/icongen)
endforeach()
