# The Android debug bridge library that the Windows build loads at run time
# from beside its executable (libCordlink.so in the bin folder). It offers the
# six bridge functions on top of the adb command-line tool.
add_library(Cordlink SHARED tools/cordlink/Cordlink.cpp
  Camera/MacADBDelegates.cpp Camera/MacADBDelegates.h Camera/IADBDelegates.h)
set_target_properties(Cordlink PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
target_include_directories(Cordlink PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(Cordlink PRIVATE Qt5::Core Threads::Threads)
# No GNU unique symbols: one would pin the library in memory, and freeing it
# must end its watcher thread.
target_compile_options(Cordlink PRIVATE -Wall -Wextra -fno-gnu-unique)
target_link_options(Cordlink PRIVATE "LINKER:--no-undefined")
add_dependencies(pavilux-win Cordlink)
