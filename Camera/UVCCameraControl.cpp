/*
 * Drives a USB camera through control requests on its video control interface, in two ways: vendor
 * commands to an extension unit, and the standard zoom, focus, brightness and automatic controls
 * behind IStdControlAccess. initWithVendorID has to come first: it finds the device, learns from
 * its descriptor which units exist, and keeps the interface object. From then on setCommand and
 * unitRequest fill in requests, and the interface is open only while one is sent. The adapter
 * class maps axes and auto switches to selectors and byte layouts, and a stalled set to a reason
 * the caller can act on.
 */
#include "Camera/UVCCameraControl.h"

#include <QtGlobal>

#include <algorithm>

using namespace Platform;

namespace
{
constexpr uint16_t kVideoClass = 14;
constexpr uint16_t kVideoControlSubClass = 1;
constexpr uint8_t kRequestTypeClassInterfaceOut = 0x21;
constexpr uint8_t kRequestSetCur = 0x01;
constexpr uint8_t kRequestTypeClassInterfaceIn = 0xA1;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;
constexpr uint8_t kGetRes = 0x84;
constexpr uint8_t kGetDef = 0x87;
constexpr int kRequestErrorCodeControl = 0x02;
constexpr int kErrorWrongState = 0x02;
constexpr int kErrorOutOfRange = 0x04;

// Camera terminal and processing unit control selectors, and their bit in
// the unit's bmControls.
struct UnitControl
{
    bool bCamera;
    int nSelector;
    uint32_t uBit;
    uint16_t nLength;
    bool bSigned;
};
constexpr UnitControl kAeMode = {true, 0x02, 1u << 1, 1, false};
constexpr UnitControl kFocusAbsolute = {true, 0x06, 1u << 5, 2, false};
constexpr UnitControl kFocusAuto = {true, 0x08, 1u << 17, 1, false};
constexpr UnitControl kZoomAbsolute = {true, 0x0B, 1u << 9, 2, false};
constexpr UnitControl kZoomRelative = {true, 0x0C, 1u << 10, 3, false};
constexpr UnitControl kBrightness = {false, 0x02, 1u << 0, 2, true};
constexpr UnitControl kWhiteBalanceAuto = {false, 0x0B, 1u << 12, 1, false};
// Auto exposure modes (a bitmap): manual, auto, shutter and aperture priority.
constexpr uint8_t kAeManual = 0x01;
constexpr uint8_t kAeAuto = 0x02;
constexpr uint8_t kAeShutterPriority = 0x04;
constexpr uint8_t kAeAperturePriority = 0x08;

// Borrows m_pControl, which has to outlive it: the destructor of StandardCameraControls may still
// send a zoom stop before it calls Release().
class UvcStandardAccess final : public IStdControlAccess
{
public:
    explicit UvcStandardAccess(UVCCameraControl* pControl) : m_pControl(pControl) {}

    bool GetRange(StdAxis eAxis, StdRange* pRange) override
    {
        const UnitControl& control = Of(eAxis);
        long nMin = 0, nMax = 0, nStep = 0, nDefault = 0;
        // All four requests must succeed before pRange is written, so a failure leaves the
        // caller's range as it was; SetAxis passes in the range it is using. A step of 0 becomes
        // 1.
        if (!Get(control, kGetMin, &nMin) || !Get(control, kGetMax, &nMax) || !Get(control, kGetRes, &nStep) ||
            !Get(control, kGetDef, &nDefault))
            return false;
        *pRange = {nMin, nMax, std::max(1L, nStep), nDefault};
        return true;
    }

    bool GetValue(StdAxis eAxis, long* pnValue) override { return Get(Of(eAxis), kGetCur, pnValue); }

    StdResult SetValue(StdAxis eAxis, long nValue) override { return Set(Of(eAxis), nValue); }

    bool HasAuto(StdAuto eAuto) override
    {
        if (eAuto != StdAuto::Exposure)
            return Declared(OfAuto(eAuto));
        // For this control GET_RES returns a bitmap of the supported modes, not a step. Manual
        // alone (0x01) matches none of the three, so the camera counts as having no auto exposure.
        long nModes = 0;
        return Get(kAeMode, kGetRes, &nModes) && (nModes & (kAeAuto | kAeAperturePriority | kAeShutterPriority));
    }

    bool GetAuto(StdAuto eAuto, bool* pbOn) override
    {
        long nValue = 0;
        if (!Get(OfAuto(eAuto), kGetCur, &nValue))
            return false;
        *pbOn = eAuto == StdAuto::Exposure ? nValue != kAeManual : nValue != 0;
        return true;
    }

    StdResult SetAuto(StdAuto eAuto, bool bOn) override
    {
        if (eAuto != StdAuto::Exposure)
            return Set(OfAuto(eAuto), bOn ? 1 : 0);
        // Modes 0x09, manual and aperture priority, give 0x08 when switching on. Shutter priority
        // is the last choice and is not tested: it relies on HasAuto having found one of the
        // three.
        long nModes = 0;
        if (!Get(kAeMode, kGetRes, &nModes))
            return StdResult::Failed;
        // The most automatic mode the camera offers.
        const long nMode = !bOn ? kAeManual
                           : (nModes & kAeAuto) ? kAeAuto
                           : (nModes & kAeAperturePriority) ? kAeAperturePriority
                                                             : kAeShutterPriority;
        return Set(kAeMode, nMode);
    }

    bool GetZoomSpeed(long* pnMaxSpeed) override
    {
        uint8_t arrData[3] = {0, 0, 0};
        // Of the three data bytes only the last, the speed, is used; a maximum of 0 counts as no
        // continuous zoom.
        if (!Declared(kZoomRelative) ||
            m_pControl->unitRequest(false, kGetMax, Unit(kZoomRelative), kZoomRelative.nSelector, 3, arrData) !=
                kIOReturnSuccess)
            return false;
        *pnMaxSpeed = arrData[2];
        return arrData[2] > 0;
    }

    StdResult SetZoomSpeed(long nSpeed) override
    {
        // A stop repeats the speed of the last move, or 1 if there was none. A speed of -5 sends
        // FF 00 05, and the stop after it 00 00 05.
        if (nSpeed != 0)
            m_nLastSpeed = static_cast<uint8_t>(std::min(255L, nSpeed < 0 ? -nSpeed : nSpeed));
        uint8_t arrData[3] = {static_cast<uint8_t>(nSpeed > 0 ? 0x01 : nSpeed < 0 ? 0xFF : 0x00), 0, m_nLastSpeed};
        return Result(m_pControl->unitRequest(true, kRequestSetCur, Unit(kZoomRelative), kZoomRelative.nSelector, 3,
                                              arrData));
    }

    void Release() override { delete this; }

private:
    static const UnitControl& Of(StdAxis eAxis)
    {
        return eAxis == StdAxis::Zoom ? kZoomAbsolute : eAxis == StdAxis::Focus ? kFocusAbsolute : kBrightness;
    }
    static const UnitControl& OfAuto(StdAuto eAuto)
    {
        return eAuto == StdAuto::Focus ? kFocusAuto : eAuto == StdAuto::Exposure ? kAeMode : kWhiteBalanceAuto;
    }
    int Unit(const UnitControl& control) const
    {
        const UvcStandardUnits& units = m_pControl->standardUnits();
        return control.bCamera ? units.nCameraTerminal : units.nProcessingUnit;
    }
    // True when the camera has the unit (its id is not 0) and the unit's bitmap lists the control.
    // Get and Set ask this first, so a control the camera does not declare costs no request.
    bool Declared(const UnitControl& control) const
    {
        const UvcStandardUnits& units = m_pControl->standardUnits();
        return Unit(control) != 0 && ((control.bCamera ? units.uCameraControls : units.uProcessingControls) &
                                      control.uBit) != 0;
    }
    bool Get(const UnitControl& control, uint8_t nRequest, long* pnValue)
    {
        uint8_t arrData[4] = {0, 0, 0, 0};
        if (!Declared(control) ||
            m_pControl->unitRequest(false, nRequest, Unit(control), control.nSelector, control.nLength, arrData) !=
                kIOReturnSuccess)
            return false;
        uint32_t u = 0;
        // Low byte first: F0 FF makes 0xFFF0, which the signed case below turns from 65520 into
        // -16.
        for (uint16_t i = 0; i < control.nLength; ++i)
            u |= static_cast<uint32_t>(arrData[i]) << (8 * i);
        long nValue = static_cast<long>(u);
        if (control.bSigned && control.nLength == 2)
            nValue = static_cast<int16_t>(u);
        *pnValue = nValue;
        return true;
    }
    StdResult Set(const UnitControl& control, long nValue)
    {
        if (!Declared(control))
            return StdResult::Failed;
        uint8_t arrData[4];
        for (uint16_t i = 0; i < 4; ++i)
            arrData[i] = static_cast<uint8_t>(static_cast<unsigned long>(nValue) >> (8 * i));
        return Result(m_pControl->unitRequest(true, kRequestSetCur, Unit(control), control.nSelector,
                                              control.nLength, arrData));
    }
    // The error code is asked for straight after the stall, before another request can replace it.
    // SetAxis depends on the answer: Inactive makes it turn automatic focus off, OutOfRange makes
    // it read the range again. Any other code, or the -1 of a failed query, is a plain failure.
    StdResult Result(IOReturn nResult)
    {
        if (nResult == kIOReturnSuccess)
            return StdResult::Done;
        if (nResult != kIOUSBPipeStalled)
            return StdResult::Failed;
        // A stalled request: the camera says why.
        const int nCode = m_pControl->requestErrorCode();
        return nCode == kErrorWrongState ? StdResult::Inactive
               : nCode == kErrorOutOfRange ? StdResult::OutOfRange
                                           : StdResult::Failed;
    }

    UVCCameraControl* m_pControl;
    uint8_t m_nLastSpeed = 1;
};
} // namespace

// The caller gives the object back with Release(), which deletes it; it must do so while this
// control is still alive.
IStdControlAccess* UVCCameraControl::createStandardAccess()
{
    return new UvcStandardAccess(this);
}

IOReturn UVCCameraControl::unitRequest(bool bSet, uint8_t nRequest, int nUnit, int nSelector, uint16_t nLength,
                                       uint8_t* pData)
{
    if (!m_pInterface)
        return kIOReturnNotOpen;
    IOUSBDevRequest request;
    request.bmRequestType = bSet ? kRequestTypeClassInterfaceOut : kRequestTypeClassInterfaceIn;
    request.bRequest = nRequest;
    // The selector fills the high byte of wValue, the unit the high byte of wIndex above the
    // interface number: selector 0x0B on unit 2 of interface 0 gives 0x0B00 and 0x0200.
    request.wValue = static_cast<uint16_t>(nSelector << 8);
    request.wIndex = static_cast<uint16_t>(nUnit << 8 | m_nInterfaceNumber);
    request.wLength = nLength;
    request.pData = pData;
    request.wLenDone = 0;
    const IOReturn nOpen = m_pInterface->USBInterfaceOpen();
    if (nOpen != kIOReturnSuccess)
        return nOpen;
    const IOReturn nResult = m_pInterface->ControlRequest(0, &request);
    m_pInterface->USBInterfaceClose();
    return nResult;
}

int UVCCameraControl::requestErrorCode()
{
    uint8_t nCode = 0;
    // Unit 0 addresses the video control interface itself, not one of its units.
    if (unitRequest(false, kGetCur, 0, kRequestErrorCodeControl, 1, &nCode) != kIOReturnSuccess)
        return -1;
    return nCode;
}

UVCCameraControl::UVCCameraControl() = default;

UVCCameraControl::~UVCCameraControl()
{
    if (m_pInterface)
    {
        m_pInterface->USBInterfaceClose();
        m_pInterface.reset();
    }
}

// Returns this whether or not it succeeds. After a failure m_pInterface is null, and unitRequest
// and sendControlRequest then refuse to send.
UVCCameraControl* UVCCameraControl::initWithVendorID(int nVendorID, int nProductID, const std::string& strBusInfo)
{
    // Dropped first, so that a second call that fails does not leave requests going to the earlier
    // camera.
    m_pInterface.reset();

    std::unique_ptr<UsbDevicePlugIn> pPlugIn;
    const IOReturn nResult = CurrentUsbHost()->CreateDevicePlugInAt(nVendorID, nProductID, strBusInfo, &pPlugIn);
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
    // pDevice is destroyed on return, so the interface kept here has to work without it.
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
    const UvcControlInterface control = ParseUvcControlInterface(vecDescriptor.data(), vecDescriptor.size());
    m_bHaveTarget = FindUvcVendorTarget(control, &m_target);
    // Looked up even without a vendor target, so that a camera lacking the extension unit still
    // gets its standard controls.
    m_units = FindUvcStandardUnits(control);
    // A negative number would set the unit bits of wIndex as well when combined with them, so it
    // becomes 0.
    m_nInterfaceNumber = std::max(0, control.nInterfaceNumber);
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
    // Only the first matching interface is used; the others are released unopened.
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
    // wLength has 16 bits, so a length of 65536 would be sent as 0. pCommand may be null only when
    // the length is 0.
    if (nLength < 0 || nLength > 0xFFFF || (nLength > 0 && !pCommand))
        return false;
    // With no interface at all this test is passed over, and sendControlRequest reports that cause
    // instead.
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

// The request is a copy, but its pData still points to the caller's buffer, which must stay valid
// until this returns.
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
