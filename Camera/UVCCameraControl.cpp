#include "Camera/UVCCameraControl.h"

#include <QtGlobal>

using namespace Platform;

namespace
{
constexpr uint16_t kVideoClass = 14;
constexpr uint16_t kVideoControlSubClass = 1;
constexpr uint8_t kRequestTypeClassInterfaceOut = 0x21;
constexpr uint8_t kRequestSetCur = 0x01;
constexpr uint16_t kVendorUnitIndex = 0x0500;  // entity 5, interface 0
} // namespace

UVCCameraControl::UVCCameraControl() = default;

UVCCameraControl::~UVCCameraControl()
{
    if (m_pInterface)
    {
        m_pInterface->USBInterfaceClose();
        m_pInterface.reset();
    }
}

UVCCameraControl* UVCCameraControl::initWithVendorID(int nVendorID, int nProductID)
{
    m_pInterface.reset();

    std::unique_ptr<UsbDevicePlugIn> pPlugIn;
    const IOReturn nResult = CurrentUsbHost()->CreateDevicePlugIn(nVendorID, nProductID, &pPlugIn);
    if (nResult != kIOReturnSuccess || !pPlugIn)
    {
        qWarning("CameraControl Error: IOCreatePlugInInterfaceForService returned 0x%08x.",
                 static_cast<unsigned>(nResult));
        return this;
    }

    std::unique_ptr<UsbDevice> pDevice;
    const HRESULT nQuery = pPlugIn->QueryInterface(&pDevice);
    pPlugIn.reset();
    if (nQuery != S_OK || !pDevice)
    {
        qWarning("CameraControl Error: QueryInterface returned %d.", static_cast<int>(nQuery));
        return this;
    }

    m_pInterface = getControlInferaceWithDeviceInterface(pDevice.get());
    return this;
}

std::unique_ptr<UsbInterface> UVCCameraControl::getControlInferaceWithDeviceInterface(UsbDevice* pDevice)
{
    IOUSBFindInterfaceRequest request;
    request.bInterfaceClass = kVideoClass;
    request.bInterfaceSubClass = kVideoControlSubClass;
    request.bInterfaceProtocol = kIOUSBFindInterfaceDontCare;
    request.bAlternateSetting = kIOUSBFindInterfaceDontCare;

    std::vector<std::unique_ptr<UsbInterfaceService>> vecInterfaces;
    if (pDevice->CreateInterfaceIterator(request, &vecInterfaces) != kIOReturnSuccess || vecInterfaces.empty())
        return nullptr;

    std::unique_ptr<UsbInterfacePlugIn> pPlugIn;
    const IOReturn nPlugIn = vecInterfaces.front()->CreatePlugIn(&pPlugIn);
    vecInterfaces.clear();
    if (nPlugIn != kIOReturnSuccess || !pPlugIn)
    {
        qWarning("CameraControl Error: Unable to create a plug-in (%08x)", static_cast<unsigned>(nPlugIn));
        return nullptr;
    }

    std::unique_ptr<UsbInterface> pInterface;
    const HRESULT nQuery = pPlugIn->QueryInterface(&pInterface);
    pPlugIn.reset();
    if (nQuery != S_OK || !pInterface)
    {
        qWarning("CameraControl Error: Couldn\u2019t create a device interface for the interface (%08x)",
                 static_cast<unsigned>(nQuery));
        return nullptr;
    }
    return pInterface;
}

bool UVCCameraControl::setCommand(int nLength, unsigned char* pCommand)
{
    if (nLength < 0 || nLength > 0xFFFF || (nLength > 0 && !pCommand))
        return false;
    IOUSBDevRequest request;
    request.bmRequestType = kRequestTypeClassInterfaceOut;
    request.bRequest = kRequestSetCur;
    request.wValue = 0x0000;
    request.wIndex = kVendorUnitIndex;
    request.wLength = static_cast<uint16_t>(nLength);
    request.pData = pCommand;
    request.wLenDone = 0;
    return sendControlRequest(request);
}

bool UVCCameraControl::sendControlRequest(IOUSBDevRequest request)
{
    if (!m_pInterface)
    {
        qWarning("CameraControl Error: No interface to send request");
        return false;
    }
    const IOReturn nOpen = m_pInterface->USBInterfaceOpen();
    if (nOpen != kIOReturnSuccess)
    {
        qWarning("CameraControl Error: Unable to open interface (%08x)", static_cast<unsigned>(nOpen));
        return false;
    }
    // Opened and closed around each request, so that the camera stays free
    // for other programs in between.
    const IOReturn nResult = m_pInterface->ControlRequest(0, &request);
    m_pInterface->USBInterfaceClose();
    if (nResult != kIOReturnSuccess)
    {
        qWarning("CameraControl Error: Control request failed: %08x", static_cast<unsigned>(nResult));
        return false;
    }
    return true;
}
