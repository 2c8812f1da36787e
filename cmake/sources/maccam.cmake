# The local camera of the macOS build (capture, vendor commands) and its
# device manager. The manager is a build source: it reaches the macOS
# build's network camera through the Android discovery.
pavilux_area(maccam
  COMMON
    Camera/UVCCameraControl.cpp Camera/UVCCameraControl.h
    Camera/CaptureDelegate.cpp Camera/CaptureDelegate.h
    Camera/MacCamera.cpp Camera/MacCamera.h
    Camera/AVFoundationCamera.cpp Camera/AVFoundationCamera.h
  BUILD
    Camera/MacDeviceMgr.cpp Camera/MacDeviceMgr.h
  DEPENDS platform android adb app
  BUILDS mac
)

