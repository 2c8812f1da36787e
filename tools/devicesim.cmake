# pavilux-devicesim: the phone's side of the command and video channels on
# loopback, for tests and for trying the Android path without a device.
add_executable(pavilux-devicesim tools/devicesim/main.cpp tools/devicesim/SpsRewrite.h)
target_link_libraries(pavilux-devicesim PRIVATE PkgConfig::FFMPEG Threads::Threads)
target_compile_options(pavilux-devicesim PRIVATE -Wall -Wextra)
