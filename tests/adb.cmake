# The adb bridge (run against a fake adb script) and the Android USB discovery.
# The tests hold ports busy with Qt's TCP server.
find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
# The listening end of the stand-in adb's forwards (doubles/FakeAdb.h).
add_executable(pavilux-test-adbforward doubles/AdbForwarder.cpp)
set_target_properties(pavilux-test-adbforward PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_compile_options(pavilux-test-adbforward PRIVATE -Wall -Wextra)

pavilux_add_test(NAME adbbridge SOURCES adb/tst_adbbridge.cpp doubles/FakeAdb.h BUILDS common AREAS adb
  LIBS Qt5::Network TIMEOUT 60)
pavilux_add_test(NAME androidusb SOURCES adb/tst_androidusb.cpp doubles/FakeAdb.h doubles/CameraDoubles.h AREAS adb LIBS Qt5::Network
  TIMEOUT 180)
# The main window of each build with its own device manager, through the
# stand-in adb's forwards to the device simulator.
pavilux_add_test(NAME adbwindow SOURCES adb/tst_adbwindow.cpp doubles/FakeAdb.h support/DeviceSimProcess.h
  support/ForwardPorts.h support/PanelTestSupport.h BUILDS mac AREAS ui maccam LIBS Qt5::Network TIMEOUT 240)
pavilux_add_test(NAME adbwindow SOURCES adb/tst_adbwindow.cpp doubles/FakeAdb.h support/DeviceSimProcess.h
  support/ForwardPorts.h support/PanelTestSupport.h ${CMAKE_SOURCE_DIR}/tests/doubles/FakeWinLibrary.cpp
  ${CMAKE_SOURCE_DIR}/tests/doubles/FakeVideoInput.cpp BUILDS win AREAS ui wincam LIBS Qt5::Network TIMEOUT 240)
foreach(build mac win)
  add_dependencies(test_adbbridge pavilux-test-adbforward)
  add_dependencies(test_androidusb_${build} pavilux-test-adbforward)
  add_dependencies(test_adbwindow_${build} pavilux-test-adbforward pavilux-devicesim)
endforeach()
add_dependencies(test_adbwindow_win Cordlink)
# The discovery tests forward ports of a region that is free when they start
# (support/ForwardPorts.h); two of them at once could still pick the same one.
set_tests_properties(test_androidusb_mac test_androidusb_win test_adbwindow_mac test_adbwindow_win
  PROPERTIES RESOURCE_LOCK pavilux_forward_ports)
