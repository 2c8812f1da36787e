#pragma once

#include "Camera/StandardControls.h"
#include "Platform/UsbControl.h"
#include "Platform/UvcDescriptors.h"

#include <memory>
#include <string>

// Sends vendor commands to a local camera as USB Video Class requests to its
// video-control interface, found by the camera's USB vendor and product ID.
// The request goes to the camera's vendor extension unit and its vendor
// control, both read from the camera's configuration descriptor (the unit
// with the vendor GUID, selector 4: what the Windows build addresses as
// property 4 of that unit's node):
//   SET_CUR, wValue = selector << 8, wIndex = unit << 8 | interface number.
// Every failure is logged with "CameraControl Error: " and reported as false.
//
// A camera without that unit is driven through its standard controls: class
// requests (GET_INFO, GET_MIN/MAX/RES/DEF/CUR, SET_CUR) to the camera
// terminal and the processing unit found in the same descriptor, for the
// controls those declare.
class UVCCameraControl
{
public:
    UVCCameraControl();
    // Closes and releases the interface when one is held.
    ~UVCCameraControl();

    UVCCameraControl(const UVCCameraControl&) = delete;
    UVCCameraControl& operator=(const UVCCameraControl&) = delete;

    // Finds the device with these IDs (of two identical ones, the one at
    // strBusInfo, else the first) and its video-control interface.
    // Returns this object even when nothing was found; commands then fail.
    UVCCameraControl* initWithVendorID(int nVendorID, int nProductID, const std::string& strBusInfo = std::string());
    // Sends nLength bytes as a SET_CUR request to the vendor control.
    bool setCommand(int nLength, unsigned char* pCommand);

    bool HasInterface() const { return m_pInterface != nullptr; }
    bool HasVendorUnit() const { return m_bHaveTarget; }

    // The camera's standard controls through this object, which must outlive
    // the result; end it with Release().
    IStdControlAccess* createStandardAccess();
    // A class request to a unit's control: GET_* (bSet false) or SET_CUR.
    // Failures are not logged: the caller knows what they mean.
    Platform::IOReturn unitRequest(bool bSet, uint8_t nRequest, int nUnit, int nSelector, uint16_t nLength,
                                   uint8_t* pData);
    // Why the last request stalled: the interface's request error code.
    int requestErrorCode();
    const Platform::UvcStandardUnits& standardUnits() const { return m_units; }

private:
    // The spelling of this step's name is kept from the original selector.
    std::unique_ptr<Platform::UsbInterface> getControlInferaceWithDeviceInterface(Platform::UsbDevice* pDevice);
    bool sendControlRequest(Platform::IOUSBDevRequest request);

    // Reads the vendor unit from the device's first configuration.
    void findVendorTarget(Platform::UsbDevice* pDevice);

    std::unique_ptr<Platform::UsbInterface> m_pInterface;
    Platform::UvcVendorTarget m_target{0, 0, 0};
    Platform::UvcStandardUnits m_units;
    int m_nInterfaceNumber = 0;
    bool m_bHaveTarget = false;
};
