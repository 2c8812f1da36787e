#pragma once

class ICamera;

// All cameras of the machine as one list: local cameras first, then at most
// one Android device attached over USB. Cameras are remembered across runs
// by name, not by index.
class IDeviceMgr
{
public:
    virtual ~IDeviceMgr() = default;

    // Enumerates the local cameras again; waits for the first Android scan.
    virtual void Refresh() = 0;
    virtual int GetDeviceCount() = 0;
    // NUL-terminated UTF-8 name owned by the manager, null past the end.
    virtual const char* GetCameraName(int nIndex) = 0;
    // Index of the first entry with exactly this name, local ones first; -1 if none.
    virtual int FindCamera(const char* pName) = 0;
    // Opened and started camera, or null. The caller ends it with Release().
    virtual ICamera* CreateCamera(int nIndex, int nReserved) = 0;
};
