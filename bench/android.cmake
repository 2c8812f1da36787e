# Android camera benchmarks (run by hand, see the README figures).
foreach(bench h264decode camlatency cammemory)
  add_executable(pavilux-bench-${bench} ${CMAKE_CURRENT_SOURCE_DIR}/android/bench_${bench}.cpp)
  pavilux_area_lib(bench_android_lib android mac)
  target_link_libraries(pavilux-bench-${bench} PRIVATE ${bench_android_lib})
  target_include_directories(pavilux-bench-${bench} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
