# The test camera: an LD_PRELOAD library that shows a process USB Video Class
# cameras as uvcvideo presents them (sysfs, /dev/videoN, V4L2 streaming, the
# extension-unit query), with unplug and replug on command. See
# tools/testcam/TestCam.h; switched on by PAVILUX_TESTCAM=<folder>.
add_library(pavilux-testcam SHARED
  tools/testcam/TestCam.h tools/testcam/Interpose.cpp tools/testcam/World.cpp
  tools/testcam/Camera.cpp tools/testcam/Controls.cpp tools/testcam/Vfs.cpp tools/testcam/Pictures.cpp)
set_target_properties(pavilux-testcam PROPERTIES
  PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_compile_definitions(pavilux-testcam PRIVATE _GNU_SOURCE)
target_compile_options(pavilux-testcam PRIVATE -Wall -Wextra -U_FORTIFY_SOURCE)
target_link_libraries(pavilux-testcam PRIVATE PkgConfig::FFMPEG Threads::Threads ${CMAKE_DL_LIBS})
