# Glass-to-glass latency of the real window beside ffmpeg (run by hand; see
# the top of the source).
foreach(build mac win)
  add_executable(pavilux-bench-latency-${build} ${CMAKE_SOURCE_DIR}/bench/bench_latency.cpp)
  pavilux_link_build(pavilux-bench-latency-${build} ${build})
  target_include_directories(pavilux-bench-latency-${build} PRIVATE ${CMAKE_SOURCE_DIR}/tests/android)
  target_link_libraries(pavilux-bench-latency-${build} PRIVATE PkgConfig::FFMPEG)
endforeach()
