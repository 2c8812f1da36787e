#pragma once

class IDeviceMgr;

// The device manager of this build, created once at start-up.
IDeviceMgr* CreatePlatformDeviceMgr();
