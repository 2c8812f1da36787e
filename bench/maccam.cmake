# The local camera's frame copy beside memcpy, and the demo camera's painting
# time beside its frame interval (run by hand; see the top of the source).
add_executable(bench_maccam_mac ${CMAKE_SOURCE_DIR}/bench/bench_maccam.cpp)
pavilux_link_build(bench_maccam_mac mac AREAS maccam)
