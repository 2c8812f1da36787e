# Stand-ins for the macOS capture and USB services, with their Linux backends
# (V4L2 cameras, the uvcvideo driver) and the demo camera. The test doubles
# (tests/doubles/Fake*) are compiled into the tests that use them.
# V4L2Nodes (finding and streaming V4L2 nodes through sysfs) also serves the
# Windows build's DirectShow stand-in, which links this area through winplatform.
pavilux_area(platform
  COMMON
    Platform/DispatchQueue.cpp Platform/DispatchQueue.h
    Platform/CaptureService.cpp Platform/CaptureService.h
    Platform/V4L2Nodes.cpp Platform/V4L2Nodes.h
    Platform/V4L2Capture.cpp Platform/V4L2Capture.h
    Platform/DemoCamera.cpp Platform/DemoCamera.h
    Platform/UsbControl.cpp Platform/UsbControl.h
    Platform/UvcDescriptors.cpp Platform/UvcDescriptors.h
  LIBS Qt5::Gui
  PRIVATE_LIBS PkgConfig::FFMPEG
  BUILDS mac
)
