#pragma once

#include "Platform/UsbControl.h"

#include <memory>

// Sends vendor commands to a local camera as USB Video Class requests to its
// video-control interface, found by the camera's USB vendor and product ID.
// Every failure is logged with "CameraControl Error: " and reported as false.
class UVCCameraControl
{
public:
    UVCCameraControl();
    // Closes and releases the interface when one is held.
    ~UVCCameraControl();

    UVCCameraControl(const UVCCameraControl&) = delete;
    UVCCameraControl& operator=(const UVCCameraControl&) = delete;

    // Finds the first device with these IDs and its video-control interface.
    // Returns this object even when nothing was found; commands then fail.
    UVCCameraControl* initWithVendorID(int nVendorID, int nProductID);
    // Sends nLength bytes as a SET_CUR request to entity 5 of interface 0.
    bool setCommand(int nLength, unsigned char* pCommand);

    bool HasInterface() const { return m_pInterface != nullptr; }

private:
    // The spelling of this step's name is kept from the original selector.
    std::unique_ptr<Platform::UsbInterface> getControlInferaceWithDeviceInterface(Platform::UsbDevice* pDevice);
    bool sendControlRequest(Platform::IOUSBDevRequest request);

    std::unique_ptr<Platform::UsbInterface> m_pInterface;
};
