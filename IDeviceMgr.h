#pragma once

class ICamera;

// All cameras of the machine as one list: local cameras first, then the
// Android devices attached over USB. Cameras are remembered across runs by a
// stable identity where one exists, beside their name, never by index.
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
    // Stable identity of the entry, NUL-terminated UTF-8 owned by the manager
    // (valid until the list changes): a local camera's unique ID or USB path,
    // "adb:" + serial for a phone over USB. Empty when the entry has none,
    // null past the end. Two cameras of one model share a name, never an id.
    virtual const char* GetCameraId(int nIndex) = 0;
    // Index of the entry with exactly this identity; -1 if none, and for an
    // empty or null one.
    virtual int FindCameraById(const char* pId) = 0;
    // Opened and started camera, or null. The caller ends it with Release().
    virtual ICamera* CreateCamera(int nIndex, int nReserved) = 0;
};
