# The button icons: names and sizes the panels use, the selected variants, and
# that the committed files are what the generator draws.
pavilux_add_test(NAME icons BUILDS common
  SOURCES tst_icons.cpp
          ${CMAKE_SOURCE_DIR}/tools/icongen/IconArt.cpp
          ${CMAKE_SOURCE_DIR}/Resources/Icon/Icons.qrc
  LIBS Qt5::Gui)
target_include_directories(test_icons PRIVATE ${CMAKE_SOURCE_DIR}/tools/icongen)
