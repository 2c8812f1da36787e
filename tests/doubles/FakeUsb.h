#pragma once

// Test double of the USB control service: devices and interfaces a test
// describes, failures it chooses at every step, and a record of every
// request sent. Install it with ScopedUsbHost.

#include "Platform/UsbControl.h"

#include <mutex>

namespace Platform
{
struct FakeUsbInterfaceConfig
{
    uint16_t nClass = 14;
    uint16_t nSubClass = 1;
    uint16_t nProtocol = 0;
    uint16_t nAlternateSetting = 0;
    IOReturn nPlugInError = kIOReturnSuccess;
    HRESULT nQueryError = S_OK;
    IOReturn nOpenError = kIOReturnSuccess;
    IOReturn nRequestError = kIOReturnSuccess;
};

// A camera's configuration descriptor: video-control interface
// nControlInterface with camera terminal 1, processing unit 2 and, when
// nVendorUnit is not 0, the vendor extension unit with that id declaring
// vecSelectors; then a video-streaming interface.
std::vector<uint8_t> MakeUvcConfigDescriptor(int nVendorUnit, const std::vector<int>& vecSelectors,
                                             int nControlInterface = 0);

struct FakeUsbDeviceConfig
{
    int nVendorID = 0;
    int nProductID = 0;
    std::vector<uint8_t> vecConfigDescriptor = MakeUvcConfigDescriptor(5, {4});
    IOReturn nDescriptorError = kIOReturnSuccess;
    IOReturn nPlugInError = kIOReturnSuccess;
    HRESULT nQueryError = S_OK;
    IOReturn nIteratorError = kIOReturnSuccess;
    std::vector<FakeUsbInterfaceConfig> vecInterfaces;
};

struct FakeUsbRequest
{
    int nDevice;     // index of the device in the order added
    int nInterface;  // index of the interface in its device's list
    uint8_t nPipeRef;
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
    uint32_t wLenDoneOnEntry;
    bool bInterfaceOpen;  // whether the interface was open when it was sent
    std::vector<uint8_t> vecData;
};

class FakeUsbHost : public UsbHost
{
public:
    FakeUsbHost();
    ~FakeUsbHost() override;

    // Returns the device's index.
    int AddDevice(const FakeUsbDeviceConfig& config);
    IOReturn CreateDevicePlugIn(int nVendorID, int nProductID,
                                std::unique_ptr<UsbDevicePlugIn>* ppPlugIn) override;

    std::vector<FakeUsbRequest> Requests() const;
    void ClearRequests();
    int OpenCount() const;
    int CloseCount() const;
    // Interface objects handed out and not destroyed yet.
    int LiveInterfaces() const;

    struct State;

private:
    std::shared_ptr<State> m_pState;
};

// Makes CurrentUsbHost() return the given host for its lifetime.
class ScopedUsbHost
{
public:
    explicit ScopedUsbHost(UsbHost* pHost) { SetUsbHost(pHost); }
    ~ScopedUsbHost() { SetUsbHost(nullptr); }
};
} // namespace Platform
