# The adb bridge and the discovery of an Android device attached over USB.
pavilux_area(adb
  COMMON
    Camera/IADBDelegates.h
    Camera/MacADBDelegates.cpp Camera/MacADBDelegates.h
  BUILD
    Camera/AndroidUsbDevices.cpp Camera/AndroidUsbDevices.h
    Camera/CombinedDeviceMgr.cpp Camera/CombinedDeviceMgr.h
  DEPENDS android app
)
