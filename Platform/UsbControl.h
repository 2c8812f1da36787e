#pragma once

// The USB control service: finds a device by vendor and product ID, finds
// one of its interfaces by class and subclass, and sends class requests to
// that interface on the default control pipe. The steps and result codes
// follow the system's USB device and interface plug-ins (a device plug-in
// gives the device interface, an interface plug-in the interface interface),
// reduced to the calls a camera's vendor commands need: open, close and the
// control request.
//
// The Linux backend reads the devices and their descriptors from sysfs and
// sends the requests through the uvcvideo driver of the camera's capture node.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform
{
using IOReturn = int32_t;
constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xe00002bc);
constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xe00002c0);
constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xe00002c1);
constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2);
constexpr IOReturn kIOReturnExclusiveAccess = static_cast<IOReturn>(0xe00002c5);
constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xe00002c7);
constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xe00002cd);
constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xe00002f0);
constexpr IOReturn kIOUSBPipeStalled = static_cast<IOReturn>(0xe000404f);

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004);

// A control request, fields in the order of the system's structure.
struct IOUSBDevRequest
{
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
    void* pData;
    uint32_t wLenDone;
};

constexpr uint16_t kIOUSBFindInterfaceDontCare = 0xFFFF;

struct IOUSBFindInterfaceRequest
{
    uint16_t bInterfaceClass;
    uint16_t bInterfaceSubClass;
    uint16_t bInterfaceProtocol;
    uint16_t bAlternateSetting;
};

// An interface of a device: opened and closed around requests.
class UsbInterface
{
public:
    virtual ~UsbInterface() = default;
    virtual IOReturn USBInterfaceOpen() = 0;
    virtual IOReturn USBInterfaceClose() = 0;
    // Sends the request on pipe nPipeRef (0: the default control pipe) and
    // sets wLenDone to the bytes transferred.
    virtual IOReturn ControlRequest(uint8_t nPipeRef, IOUSBDevRequest* pRequest) = 0;
};

class UsbInterfacePlugIn
{
public:
    virtual ~UsbInterfacePlugIn() = default;
    virtual HRESULT QueryInterface(std::unique_ptr<UsbInterface>* ppInterface) = 0;
};

// An interface found by an iterator, before its plug-in exists.
class UsbInterfaceService
{
public:
    virtual ~UsbInterfaceService() = default;
    virtual IOReturn CreatePlugIn(std::unique_ptr<UsbInterfacePlugIn>* ppPlugIn) = 0;
};

class UsbDevice
{
public:
    virtual ~UsbDevice() = default;
    // The configuration descriptor nConfigIndex with everything under it
    // (wTotalLength bytes).
    virtual IOReturn GetConfigurationDescriptorPtr(uint8_t nConfigIndex, std::vector<uint8_t>* pDescriptor) = 0;
    // The interfaces matching the request (kIOUSBFindInterfaceDontCare
    // matches anything), in the device's order.
    virtual IOReturn CreateInterfaceIterator(const IOUSBFindInterfaceRequest& request,
                                             std::vector<std::unique_ptr<UsbInterfaceService>>* pInterfaces) = 0;
};

class UsbDevicePlugIn
{
public:
    virtual ~UsbDevicePlugIn() = default;
    virtual HRESULT QueryInterface(std::unique_ptr<UsbDevice>* ppDevice) = 0;
};

class UsbHost
{
public:
    virtual ~UsbHost() = default;
    // The plug-in of the first device with these IDs; an error code when no
    // device matches or it cannot be reached.
    virtual IOReturn CreateDevicePlugIn(int nVendorID, int nProductID,
                                        std::unique_ptr<UsbDevicePlugIn>* ppPlugIn) = 0;
    // Of two identical cameras, the one at strBusInfo (the capture node's
    // bus, e.g. "usb-0000:00:14.0-2"); the first with these IDs when none
    // is there or this host cannot tell where its devices are.
    virtual IOReturn CreateDevicePlugInAt(int nVendorID, int nProductID, const std::string& strBusInfo,
                                          std::unique_ptr<UsbDevicePlugIn>* ppPlugIn)
    {
        (void)strBusInfo;
        return CreateDevicePlugIn(nVendorID, nProductID, ppPlugIn);
    }
};

// The host the camera controls use: the system's, unless a test set another.
UsbHost* CurrentUsbHost();
// Null restores the system's host. The caller keeps ownership.
void SetUsbHost(UsbHost* pHost);

// The Linux backend. The folders are "/sys/bus/usb/devices" and "/dev"
// outside tests.
class LinuxUsbHost : public UsbHost
{
public:
    explicit LinuxUsbHost(std::string strSysUsbDir = "/sys/bus/usb/devices", std::string strDevDir = "/dev");
    IOReturn CreateDevicePlugIn(int nVendorID, int nProductID,
                                std::unique_ptr<UsbDevicePlugIn>* ppPlugIn) override;
    IOReturn CreateDevicePlugInAt(int nVendorID, int nProductID, const std::string& strBusInfo,
                                  std::unique_ptr<UsbDevicePlugIn>* ppPlugIn) override;

private:
    std::string m_strSysUsbDir;
    std::string m_strDevDir;
};

// Result code of a failed system call.
IOReturn IOReturnFromErrno(int nErrno);
} // namespace Platform
