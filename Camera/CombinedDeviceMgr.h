#pragma once

#include "IDeviceMgr.h"

#include <string>
#include <vector>

class AndroidUsbDevices;

// The camera list of both builds: the build's local cameras first, in the
// order its capture layer gives them, then every Android device attached
// over USB. A build supplies its local cameras; names are matched whole.
class CombinedDeviceMgr : public IDeviceMgr
{
public:
    // Takes over the discovery. Derived constructors call Refresh().
    explicit CombinedDeviceMgr(AndroidUsbDevices* pAndroidDevices);
    ~CombinedDeviceMgr() override;

    CombinedDeviceMgr(const CombinedDeviceMgr&) = delete;
    CombinedDeviceMgr& operator=(const CombinedDeviceMgr&) = delete;

    void Refresh() override;
    int GetDeviceCount() override;
    const char* GetCameraName(int nIndex) override;
    int FindCamera(const char* pName) override;
    const char* GetCameraId(int nIndex) override;
    int FindCameraById(const char* pId) override;
    ICamera* CreateCamera(int nIndex, int nReserved) override;

protected:
    virtual void EnumerateLocalCameras() = 0;
    virtual int LocalCount() const = 0;
    virtual const std::string& LocalName(int nIndex) const = 0;
    // The local camera's stable identity; empty when the platform gives none.
    virtual const std::string& LocalId(int nIndex) const = 0;
    // Opened, or null when opening failed.
    virtual ICamera* CreateLocalCamera(int nIndex, int nReserved) = 0;

    AndroidUsbDevices* m_pAndroidDevices = nullptr;

private:
    std::vector<std::string> m_androidIds;
};
