/*
 * Chooses the device manager class at compile time and hands the caller a new object.
 */
#include "PlatformDeviceMgr.h"

#include "BuildConfig.h"

#if defined(PAVILUX_MAC)
#include "Camera/MacDeviceMgr.h"
#else
#include "Camera/Win32DeviceMgr.h"
#endif

IDeviceMgr* CreatePlatformDeviceMgr()
{
#if defined(PAVILUX_MAC)
    return new MacDeviceMgr;
#else
    return new Win32DeviceMgr;
#endif
}
