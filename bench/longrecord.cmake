# A simulated hour of recording, faster than real time, beside the old way of
# keeping sound to the clock (run by hand; see the comment at the top).
add_executable(bench_longrecord_mac ${CMAKE_SOURCE_DIR}/bench/bench_longrecord.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/RecordTestSupport.cpp ${CMAKE_SOURCE_DIR}/tests/support/RecordTestSupport.h
  ${CMAKE_SOURCE_DIR}/tests/support/SoundSimulation.h)
pavilux_link_build(bench_longrecord_mac mac AREAS record)
target_include_directories(bench_longrecord_mac PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
