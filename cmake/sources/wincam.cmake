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

# PlatformDeviceMgr (app area) creates the Win32DeviceMgr in the Windows
# build, but the app area comes after this one on the program's link line.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
  CALL target_link_options pavilux-win PRIVATE "LINKER:--undefined=_ZN14Win32DeviceMgrC1Ev")
