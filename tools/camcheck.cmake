# Connection check for an Android device camera (see pavilux-camcheck --help).
# Uses the macOS build's Android camera, the one that reaches network cameras.
add_executable(pavilux-camcheck tools/camcheck/main.cpp)
pavilux_area_lib(camcheck_android_lib android mac)
target_link_libraries(pavilux-camcheck PRIVATE ${camcheck_android_lib})
target_compile_options(pavilux-camcheck PRIVATE -Wall -Wextra)
