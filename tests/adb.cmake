# The adb bridge (run against a fake adb script) and the Android USB discovery.
# The tests hold ports busy with Qt's TCP server.
find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
pavilux_add_test(NAME adbbridge SOURCES adb/tst_adbbridge.cpp doubles/FakeAdb.h BUILDS common AREAS adb
  LIBS Qt5::Network TIMEOUT 60)
pavilux_add_test(NAME androidusb SOURCES adb/tst_androidusb.cpp doubles/FakeAdb.h doubles/CameraDoubles.h AREAS adb LIBS Qt5::Network
  TIMEOUT 120)
# The discovery tests forward ports of a region that is free when they start
# (support/ForwardPorts.h); two of them at once could still pick the same one.
set_tests_properties(test_androidusb_mac test_androidusb_win PROPERTIES RESOURCE_LOCK pavilux_forward_ports)
