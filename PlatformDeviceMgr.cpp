#include "PlatformDeviceMgr.h"

#include "BuildConfig.h"
#include "NullDeviceMgr.h"

IDeviceMgr* CreatePlatformDeviceMgr()
{
    return new NullDeviceMgr;
}
