#include "Camera/UVCCameraControl.h"

#include <QtGlobal>

using namespace Platform;

namespace
{
constexpr uint16_t kVideoClass = 14;
constexpr uint16_t kVideoControlSubClass = 1;
constexpr uint8_t kRequestTypeClassInterfaceOut = 0x21;
constexpr uint8_t kRequestSetCur = 0x01;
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

    findVendorTarget(pDevice.get());
    m_pInterface = getControlInferaceWithDeviceInterface(pDevice.get());
    return this;
}

void UVCCameraControl::findVendorTarget(UsbDevice* pDevice)
{
    m_bHaveTarget = false;
    std::vector<uint8_t> vecDescriptor;
    const IOReturn nResult = pDevice->GetConfigurationDescriptorPtr(0, &vecDescriptor);
    if (nResult != kIOReturnSuccess)
    {
        qWarning("CameraControl Error: GetConfigurationDescriptorPtr returned 0x%08x.", static_cast<unsigned>(nResult));
        return;
    }
    m_bHaveTarget = FindUvcVendorTarget(ParseUvcControlInterface(vecDescriptor.data(), vecDescriptor.size()),
                                        &m_target);
    if (!m_bHaveTarget)
        qWarning("CameraControl Error: No vendor extension unit with control %d", kVendorSelector);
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
    if (m_pInterface && !m_bHaveTarget)
    {
        qWarning("CameraControl Error: No vendor extension unit to send request");
        return false;
    }
    IOUSBDevRequest request;
    request.bmRequestType = kRequestTypeClassInterfaceOut;
    request.bRequest = kRequestSetCur;
    request.wValue = static_cast<uint16_t>(m_target.nSelector << 8);
    request.wIndex = static_cast<uint16_t>(m_target.nUnit << 8 | m_target.nInterfaceNumber);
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
