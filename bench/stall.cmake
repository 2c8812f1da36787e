# The GUI thread's longest stall while the real main window opens, switches
# and closes Android cameras whose peers misbehave, the time until the window
# shows a lost camera and its picture again, and the time to shut down
# (run by hand; see the top of the source).
foreach(build mac win)
  add_executable(pavilux-bench-stall-${build} ${CMAKE_SOURCE_DIR}/bench/bench_stall.cpp
    ${CMAKE_SOURCE_DIR}/PlatformDeviceMgr.cpp)
  pavilux_link_build(pavilux-bench-stall-${build} ${build})
  target_include_directories(pavilux-bench-stall-${build} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
    ${CMAKE_SOURCE_DIR}/tests/doubles)
  if(TARGET pavilux-devicesim)
    add_dependencies(pavilux-bench-stall-${build} pavilux-devicesim)
  endif()
endforeach()
if(TARGET Cordlink)
  add_dependencies(pavilux-bench-stall-win Cordlink)
endif()
