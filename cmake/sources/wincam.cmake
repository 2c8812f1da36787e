# The local camera of the Windows build (DirectShow graph, Motion-JPEG
# samples, extension-unit vendor commands), the bridge to the Android debug
# bridge library, and the device manager. The manager is a build source: it
# uses the Android discovery, which differs per build.
pavilux_area(wincam
  COMMON
    Camera/DShowCamera.cpp Camera/DShowCamera.h
    Camera/WIN32ADBDelegates.cpp Camera/WIN32ADBDelegates.h
  BUILD
    Camera/Win32DeviceMgr.cpp Camera/Win32DeviceMgr.h
  DEPENDS winplatform android adb app
  BUILDS win
)

