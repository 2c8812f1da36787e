# Recording beside ffmpeg (run by hand; see the comment at the top of the source):
# memory, stop time and lengths of real recordings, and encoder throughput.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
add_executable(bench_record_mac ${CMAKE_SOURCE_DIR}/bench/bench_record.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/RecordTestSupport.cpp ${CMAKE_SOURCE_DIR}/tests/support/RecordTestSupport.h)
pavilux_link_build(bench_record_mac mac AREAS record)
target_include_directories(bench_record_mac PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(bench_record_mac PRIVATE Qt5::Test)
