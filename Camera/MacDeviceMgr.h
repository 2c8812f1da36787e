#pragma once

#include "Camera/CombinedDeviceMgr.h"

#include <string>
#include <vector>

// A local camera that reports a USB vendor and product ID.
struct LocalCameraInfo
{
    std::string strName;      // localized name: shown, and stored as "Device"
    std::string strUniqueID;
    int nVendorID = 0;
    int nProductID = 0;
    int nDeviceIndex = 0;     // position among the capture service's video devices
};

// Reads the USB vendor and product ID from a capture device's model ID:
// "...VendorID_<n>...ProductID_<n>...", each number decimal or, written
// "0x...", hexadecimal (digits only: a letter ends the number). False when a
// marker is missing, the vendor number runs to the end of the text, or a
// number does not fit an int.
bool ParseModelID(const char* pModelID, int* pnVendorID, int* pnProductID);

// The camera list of the macOS build: the local USB cameras in the capture
// service's order, then the Android device attached over USB, if any.
class MacDeviceMgr : public CombinedDeviceMgr
{
public:
    MacDeviceMgr();
    // With the given Android discovery, which this object takes over.
    explicit MacDeviceMgr(AndroidUsbDevices* pAndroidDevices);

    // With the network camera switched on in the settings dialog the index
    // is not used: the network camera is opened instead.
    ICamera* CreateCamera(int nIndex, int nReserved) override;

    const std::vector<LocalCameraInfo>& LocalCameras() const { return m_vecLocalCameras; }

private:
    void EnumerateLocalCameras() override;
    int LocalCount() const override { return static_cast<int>(m_vecLocalCameras.size()); }
    const std::string& LocalName(int nIndex) const override
    {
        return m_vecLocalCameras[static_cast<size_t>(nIndex)].strName;
    }
    const std::string& LocalId(int nIndex) const override
    {
        return m_vecLocalCameras[static_cast<size_t>(nIndex)].strUniqueID;
    }
    ICamera* CreateLocalCamera(int nIndex, int nReserved) override;

    std::vector<LocalCameraInfo> m_vecLocalCameras;
};
