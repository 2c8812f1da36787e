# Icon generator: draws the button icons under Resources/Icon. The PNG files
# and Icons.qrc are committed; after changing the drawings run
#   cmake --build <build> --target pavilux-icons
# to write them again into the source tree.
add_executable(pavilux-icongen tools/icongen/main.cpp tools/icongen/IconArt.cpp tools/icongen/IconArt.h)
target_link_libraries(pavilux-icongen PRIVATE Qt5::Gui)
target_compile_options(pavilux-icongen PRIVATE -Wall -Wextra)

add_custom_target(pavilux-icons
  COMMAND pavilux-icongen --out ${CMAKE_SOURCE_DIR}/Resources/Icon
  COMMENT "Drawing the icons into Resources/Icon"
  VERBATIM)

# A contact sheet of all icons on their panel colours, for looking at them.
add_custom_target(pavilux-icon-sheet
  COMMAND pavilux-icongen --sheet ${CMAKE_BINARY_DIR}/icon-sheet.png
  COMMENT "Drawing the icon contact sheet into icon-sheet.png"
  VERBATIM)
