# The capture and USB control services (their Linux backends, doubles and the
# demo camera), the local camera with its vendor commands, and the device
# manager with local, Android and network cameras.
set(PAVILUX_PLATFORM_FAKES
  ${CMAKE_SOURCE_DIR}/tests/doubles/FakeCapture.cpp ${CMAKE_SOURCE_DIR}/tests/doubles/FakeCapture.h
  ${CMAKE_SOURCE_DIR}/tests/doubles/FakeUsb.cpp ${CMAKE_SOURCE_DIR}/tests/doubles/FakeUsb.h)
pavilux_add_test(NAME platformcapture SOURCES maccam/tst_platformcapture.cpp ${PAVILUX_PLATFORM_FAKES}
  BUILDS common AREAS platform TIMEOUT 60)
pavilux_add_test(NAME maccamera SOURCES maccam/tst_maccamera.cpp support/ControlErrorLog.h ${PAVILUX_PLATFORM_FAKES}
  BUILDS mac AREAS maccam TIMEOUT 60)
find_package(Qt5 5.15 REQUIRED COMPONENTS Network)
pavilux_add_test(NAME macdevicemgr SOURCES maccam/tst_macdevicemgr.cpp doubles/CameraDoubles.h support/DeviceSimProcess.h
  ${PAVILUX_PLATFORM_FAKES} BUILDS mac AREAS maccam LIBS Qt5::Network TIMEOUT 60)
# The network camera is tried against the device simulator.
if(TARGET pavilux-devicesim)
  add_dependencies(test_macdevicemgr_mac pavilux-devicesim)
endif()
