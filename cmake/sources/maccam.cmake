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

# The app area's PlatformDeviceMgr creates the MacDeviceMgr in the macOS
# build, but static libraries are searched in order and the app area comes
# after this one on the program's link line. Asking for the manager's
# constructor up front makes the linker take it from this area.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
  CALL target_link_options pavilux-mac PRIVATE "LINKER:--undefined=_ZN12MacDeviceMgrC1Ev")
