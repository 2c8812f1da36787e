# The capture and USB control services (their Linux backends, doubles and the
# demo camera), the local camera with its vendor commands, and the device
# manager with local, Android and network cameras.
set(PAVILUX_PLATFORM_FAKES
  ${CMAKE_SOURCE_DIR}/Platform/FakeCapture.cpp ${CMAKE_SOURCE_DIR}/Platform/FakeCapture.h
  ${CMAKE_SOURCE_DIR}/Platform/FakeUsb.cpp ${CMAKE_SOURCE_DIR}/Platform/FakeUsb.h)
pavilux_add_test(NAME platformcapture SOURCES tst_platformcapture.cpp ${PAVILUX_PLATFORM_FAKES}
  BUILDS common AREAS platform TIMEOUT 60)
pavilux_add_test(NAME maccamera SOURCES tst_maccamera.cpp ${PAVILUX_PLATFORM_FAKES}
  BUILDS mac AREAS maccam TIMEOUT 60)
