/*
 * Simulates a USB host in memory for code that finds a device, picks an interface and sends
 * control requests. The path runs from the host's device plug-in to the device, from there to its
 * matching interface services, and through an interface plug-in to the interface itself. Each step
 * first reports the error configured for it, if there is one. The objects hold the shared State
 * and indexes into its device list, so they stay usable after the host is gone. One mutex guards
 * that State, and it must not be taken twice by the same thread.
 */
#include "doubles/FakeUsb.h"

namespace Platform
{
// Builds the descriptor block by block, each block starting with its own length, and fills in the
// total at the end. With nVendorUnit 0 the 27-byte block is left out and vecSelectors is ignored.
// That gives 79 bytes in all, against 106 with it.
std::vector<uint8_t> MakeUvcConfigDescriptor(int nVendorUnit, const std::vector<int>& vecSelectors,
                                             int nControlInterface)
{
    const uint8_t nIf = static_cast<uint8_t>(nControlInterface);
    std::vector<uint8_t> d = {9, 0x02, 0, 0, 0x02, 0x01, 0x00, 0x80, 0xFA};
    d.insert(d.end(), {9, 0x04, nIf, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x00});
    d.insert(d.end(), {13, 0x24, 0x01, 0x10, 0x01, 0x00, 0x00, 0x80, 0xC3, 0xC9, 0x01, 0x01, 0x01});
    d.insert(d.end(), {18, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0});
    d.insert(d.end(), {12, 0x24, 0x05, 0x02, 0x01, 0, 0, 0x02, 0x00, 0x00, 0x00, 0x00});
    // The 9-byte block after the optional one refers back to the block before it through this
    // number: 2 is the fourth byte of the block just added, nVendorUnit that of the optional one.
    uint8_t nLast = 2;
    if (nVendorUnit != 0)
    {
        uint16_t nControls = 0;
        // Selector n sets bit n - 1, low byte stored first: selectors 1, 3 and 10 give 0x0205,
        // written as 0x05, 0x02. Selectors must lie in 1 to 16, since higher ones fall out of the
        // 16 bits and 0 would make the shift count negative.
        for (int nSelector : vecSelectors)
            nControls |= static_cast<uint16_t>(1u << (nSelector - 1));
        d.insert(d.end(), {27, 0x24, 0x06, static_cast<uint8_t>(nVendorUnit), 0x5D, 0xC7, 0x17, 0xA9, 0x19, 0x41,
                           0xDA, 0x11, 0xAE, 0x0E, 0x00, 0x0D, 0x56, 0xAC, 0x7B, 0x4C,
                           static_cast<uint8_t>(vecSelectors.size()), 0x01, 0x02, 0x02,
                           static_cast<uint8_t>(nControls), static_cast<uint8_t>(nControls >> 8), 0x00});
        nLast = static_cast<uint8_t>(nVendorUnit);
    }
    d.insert(d.end(), {9, 0x24, 0x03, 0x03, 0x01, 0x01, 0x00, nLast, 0x00});
    d.insert(d.end(), {9, 0x04, static_cast<uint8_t>(nIf + 1), 0x00, 0x01, 0x0E, 0x02, 0x00, 0x00});
    // The total is known only now; it goes in low byte first, so 106 becomes 0x6A, 0x00. Blocks
    // added later must come before these two lines.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

// Devices are only ever appended, so an index given out stays right, whereas a reference into
// vecDevices may dangle after the next AddDevice and must not be kept beyond the lock.
struct FakeUsbHost::State
{
    mutable std::mutex mutex;
    std::vector<FakeUsbDeviceConfig> vecDevices;
    std::vector<FakeUsbRequest> vecRequests;
    int nOpenCount = 0;
    int nCloseCount = 0;
    int nLiveInterfaces = 0;
};

namespace
{
using StateRef = std::shared_ptr<FakeUsbHost::State>;

// Counts itself in nLiveInterfaces from construction to destruction, which lets a test find
// interfaces that were not released. Destroying an open one does not count as a close, so
// OpenCount and CloseCount then differ.
class FakeInterface : public UsbInterface
{
public:
    FakeInterface(StateRef pState, int nDevice, int nInterface)
        : m_pState(std::move(pState)), m_nDevice(nDevice), m_nInterface(nInterface)
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        ++m_pState->nLiveInterfaces;
    }
    ~FakeInterface() override
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        --m_pState->nLiveInterfaces;
    }

    IOReturn USBInterfaceOpen() override
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        // The configured error comes before the check for a second open, and failed opens are not
        // counted. m_bOpen belongs to this object alone: another FakeInterface for the same index
        // has its own.
        const IOReturn nError = Config().nOpenError;
        if (nError != kIOReturnSuccess)
            return nError;
        if (m_bOpen)
            return kIOReturnExclusiveAccess;
        m_bOpen = true;
        ++m_pState->nOpenCount;
        return kIOReturnSuccess;
    }

    IOReturn USBInterfaceClose() override
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        if (!m_bOpen)
            return kIOReturnNotOpen;
        m_bOpen = false;
        ++m_pState->nCloseCount;
        return kIOReturnSuccess;
    }

    IOReturn ControlRequest(uint8_t nPipeRef, IOUSBDevRequest* pRequest) override
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        // Recorded before any check, so refused and failing requests show up in Requests() too,
        // with the open state at that moment and wLenDone as the caller passed it in.
        FakeUsbRequest request{m_nDevice, m_nInterface, nPipeRef, pRequest->bmRequestType, pRequest->bRequest,
                               pRequest->wValue, pRequest->wIndex, pRequest->wLength, pRequest->wLenDone, m_bOpen,
                               {}};
        if (pRequest->pData)
        {
            const uint8_t* pData = static_cast<const uint8_t*>(pRequest->pData);
            // Copies wLength bytes whatever the direction of the request, so pData must point to
            // at least that many.
            request.vecData.assign(pData, pData + pRequest->wLength);
        }
        m_pState->vecRequests.push_back(request);
        if (!m_bOpen)
            return kIOReturnNotOpen;
        const IOReturn nError = Config().nRequestError;
        // Success claims the whole length was transferred, but the caller's buffer is not written
        // to, so a read leaves in it what was there before. On an error wLenDone keeps its old
        // value.
        if (nError == kIOReturnSuccess)
            pRequest->wLenDone = pRequest->wLength;
        return nError;
    }

private:
    // The caller must hold the mutex; locking here would deadlock, as the callers already have it.
    const FakeUsbInterfaceConfig& Config() const
    {
        return m_pState->vecDevices[m_nDevice].vecInterfaces[m_nInterface];
    }

    StateRef m_pState;
    int m_nDevice;
    int m_nInterface;
    bool m_bOpen = false;
};

class FakeInterfacePlugIn : public UsbInterfacePlugIn
{
public:
    FakeInterfacePlugIn(StateRef pState, int nDevice, int nInterface)
        : m_pState(std::move(pState)), m_nDevice(nDevice), m_nInterface(nInterface)
    {
    }
    HRESULT QueryInterface(std::unique_ptr<UsbInterface>* ppInterface) override
    {
        // The lock covers only the look at the configuration and must end before the interface is
        // made, because the constructor of FakeInterface takes the same mutex.
        HRESULT nError;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            nError = m_pState->vecDevices[m_nDevice].vecInterfaces[m_nInterface].nQueryError;
        }
        if (nError != S_OK)
            return nError;
        ppInterface->reset(new FakeInterface(m_pState, m_nDevice, m_nInterface));
        return S_OK;
    }

private:
    StateRef m_pState;
    int m_nDevice;
    int m_nInterface;
};

class FakeInterfaceService : public UsbInterfaceService
{
public:
    FakeInterfaceService(StateRef pState, int nDevice, int nInterface)
        : m_pState(std::move(pState)), m_nDevice(nDevice), m_nInterface(nInterface)
    {
    }
    IOReturn CreatePlugIn(std::unique_ptr<UsbInterfacePlugIn>* ppPlugIn) override
    {
        IOReturn nError;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            nError = m_pState->vecDevices[m_nDevice].vecInterfaces[m_nInterface].nPlugInError;
        }
        if (nError != kIOReturnSuccess)
            return nError;
        // Reached only without an error; otherwise the caller's pointer keeps what it held.
        ppPlugIn->reset(new FakeInterfacePlugIn(m_pState, m_nDevice, m_nInterface));
        return kIOReturnSuccess;
    }

private:
    StateRef m_pState;
    int m_nDevice;
    int m_nInterface;
};

// The wildcard counts only on the request's side, so the order of the arguments matters.
bool Matches(uint16_t nWanted, uint16_t nValue)
{
    return nWanted == kIOUSBFindInterfaceDontCare || nWanted == nValue;
}

class FakeDevice : public UsbDevice
{
public:
    FakeDevice(StateRef pState, int nDevice) : m_pState(std::move(pState)), m_nDevice(nDevice) {}
    IOReturn GetConfigurationDescriptorPtr(uint8_t nConfigIndex, std::vector<uint8_t>* pDescriptor) override
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        const FakeUsbDeviceConfig& config = m_pState->vecDevices[m_nDevice];
        // The configured error wins over a bad index. Only configuration 0 exists, and on failure
        // *pDescriptor is left unchanged.
        if (config.nDescriptorError != kIOReturnSuccess)
            return config.nDescriptorError;
        if (nConfigIndex != 0)
            return kIOReturnBadArgument;
        *pDescriptor = config.vecConfigDescriptor;
        return kIOReturnSuccess;
    }
    IOReturn CreateInterfaceIterator(const IOUSBFindInterfaceRequest& request,
                                     std::vector<std::unique_ptr<UsbInterfaceService>>* pInterfaces) override
    {
        // Emptied before the error check, so that a failing call leaves no services from an
        // earlier one. Finding no match is a success with an empty list.
        pInterfaces->clear();
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        const FakeUsbDeviceConfig& config = m_pState->vecDevices[m_nDevice];
        if (config.nIteratorError != kIOReturnSuccess)
            return config.nIteratorError;
        for (size_t i = 0; i < config.vecInterfaces.size(); ++i)
        {
            const FakeUsbInterfaceConfig& intf = config.vecInterfaces[i];
            if (Matches(request.bInterfaceClass, intf.nClass) && Matches(request.bInterfaceSubClass, intf.nSubClass) &&
                Matches(request.bInterfaceProtocol, intf.nProtocol) &&
                Matches(request.bAlternateSetting, intf.nAlternateSetting))
                pInterfaces->emplace_back(new FakeInterfaceService(m_pState, m_nDevice, static_cast<int>(i)));
        }
        return kIOReturnSuccess;
    }

private:
    StateRef m_pState;
    int m_nDevice;
};

class FakeDevicePlugIn : public UsbDevicePlugIn
{
public:
    FakeDevicePlugIn(StateRef pState, int nDevice) : m_pState(std::move(pState)), m_nDevice(nDevice) {}
    HRESULT QueryInterface(std::unique_ptr<UsbDevice>* ppDevice) override
    {
        HRESULT nError;
        {
            std::lock_guard<std::mutex> lock(m_pState->mutex);
            nError = m_pState->vecDevices[m_nDevice].nQueryError;
        }
        if (nError != S_OK)
            return nError;
        ppDevice->reset(new FakeDevice(m_pState, m_nDevice));
        return S_OK;
    }

private:
    StateRef m_pState;
    int m_nDevice;
};
} // namespace

FakeUsbHost::FakeUsbHost() : m_pState(std::make_shared<State>()) {}
FakeUsbHost::~FakeUsbHost() = default;

int FakeUsbHost::AddDevice(const FakeUsbDeviceConfig& config)
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->vecDevices.push_back(config);
    return static_cast<int>(m_pState->vecDevices.size()) - 1;
}

IOReturn FakeUsbHost::CreateDevicePlugIn(int nVendorID, int nProductID, std::unique_ptr<UsbDevicePlugIn>* ppPlugIn)
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    for (size_t i = 0; i < m_pState->vecDevices.size(); ++i)
    {
        const FakeUsbDeviceConfig& config = m_pState->vecDevices[i];
        // The first device with both IDs decides, even when it is set to fail: a second one with
        // the same IDs is not reached.
        if (config.nVendorID != nVendorID || config.nProductID != nProductID)
            continue;
        if (config.nPlugInError != kIOReturnSuccess)
            return config.nPlugInError;
        ppPlugIn->reset(new FakeDevicePlugIn(m_pState, static_cast<int>(i)));
        return kIOReturnSuccess;
    }
    return kIOReturnNoDevice;
}

// Returns a copy, so the list a test looks at does not change while further requests come in.
std::vector<FakeUsbRequest> FakeUsbHost::Requests() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->vecRequests;
}

void FakeUsbHost::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->vecRequests.clear();
}

int FakeUsbHost::OpenCount() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nOpenCount;
}

int FakeUsbHost::CloseCount() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nCloseCount;
}

int FakeUsbHost::LiveInterfaces() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->nLiveInterfaces;
}
} // namespace Platform
