#pragma once

#include "IDeviceMgr.h"

// A device manager that knows no camera: the list is empty and nothing can
// be created. Used where a build has no camera layer yet.
class NullDeviceMgr : public IDeviceMgr
{
public:
    void Refresh() override {}
    int GetDeviceCount() override { return 0; }
    const char* GetCameraName(int) override { return nullptr; }
    int FindCamera(const char*) override { return -1; }
    ICamera* CreateCamera(int, int) override { return nullptr; }
};
