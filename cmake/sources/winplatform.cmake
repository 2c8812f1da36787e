# Stand-ins for the Windows build's capture, camera-control and library
# loading interfaces, with their Linux backends (V4L2 Motion-JPEG cameras,
# the uvcvideo extension-unit query, the demo camera as JPEG, the dynamic
# loader). The test doubles (tests/doubles/FakeVideoInput, tests/doubles/FakeWinLibrary)
# are compiled into the tests that use them.
pavilux_area(winplatform
  COMMON
    Platform/DirectShow.cpp Platform/DirectShow.h Platform/DirectShowObjects.h
    Platform/DirectShowGraph.cpp Platform/DirectShowEnum.cpp
    Platform/DirectShowDevices.cpp Platform/DirectShowDevices.h
    Platform/WinLibrary.cpp Platform/WinLibrary.h
  DEPENDS platform
  LIBS Qt5::Gui
  PRIVATE_LIBS ${CMAKE_DL_LIBS}
  BUILDS win
)
