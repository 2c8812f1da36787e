# Recording encoder throughput beside ffmpeg (run by hand; see the comment at the top of the source).
add_executable(bench_record_mac ${CMAKE_SOURCE_DIR}/bench/bench_record.cpp)
pavilux_link_build(bench_record_mac mac AREAS record)
