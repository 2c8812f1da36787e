// Device enumeration of the DirectShow stand-in: the system device
// enumerator, its video input monikers and their "FriendlyName" property bags.

#include "Platform/DirectShowObjects.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace Win32
{
namespace
{
// Turns the list of video input devices into COM objects that a caller can walk. A class
// enumerator hands out monikers, and a moniker yields either a property bag with the device's
// strings or a source filter for streaming. The device list is taken once, when the class
// enumerator is created, either from the lister set at run time or from the system's own devices.
// Each object keeps its own device reference, so a moniker or bag does not depend on the
// enumerator that led to it.
std::atomic<bool> g_bDeviceEnumAvailable{true};
std::mutex g_listerMutex;
VideoInputLister g_fnLister;

class PropertyBag final : public ComObject<IPropertyBag>
{
public:
    explicit PropertyBag(VideoInputDeviceRef pDevice) : m_pDevice(std::move(pDevice)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IPropertyBag, static_cast<IPropertyBag*>(this)}});
    }
    HRESULT Read(const WCHAR* pPropName, VARIANT* pVar, void*) override
    {
        if (!pPropName || !pVar)
            return E_POINTER;
        const std::u16string strProperty(pPropName);
        std::u16string strName;
        if (strProperty == u"FriendlyName")
        {
            if (!m_pDevice->GetFriendlyName(&strName))
                return E_FAIL;
        }
        else if (strProperty == u"DevicePath")
        {
            if (!m_pDevice->GetDevicePath(&strName))
                return E_INVALIDARG;
        }
        else
        {
            return E_INVALIDARG;
        }
        // The variant must come in initialised, because what it holds is cleared before the new
        // string goes in. On the error paths above it is left untouched.
        VariantClear(pVar);
        pVar->vt = VT_BSTR;
        // The extra unit is for the terminator: a name of 6 units allocates 7. This is a plain
        // new[] array, so it has to be freed with delete[].
        pVar->bstrVal = new WCHAR[strName.size() + 1];
        std::memcpy(pVar->bstrVal, strName.c_str(), (strName.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }

private:
    ~PropertyBag() = default;
    VideoInputDeviceRef m_pDevice;
};

class DeviceMoniker final : public ComObject<IMoniker>
{
public:
    explicit DeviceMoniker(VideoInputDeviceRef pDevice) : m_pDevice(std::move(pDevice)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IMoniker, static_cast<IMoniker*>(this)}});
    }
    HRESULT BindToStorage(void*, IMoniker*, const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (iid != IID_IPropertyBag)
            return E_NOINTERFACE;
        if (!m_pDevice->HasPropertyBag())
            return E_FAIL;
        *ppv = static_cast<IPropertyBag*>(new PropertyBag(m_pDevice));
        return S_OK;
    }
    HRESULT BindToObject(void*, IMoniker*, const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!m_pDevice->CanBind())
            return E_FAIL;
        // The filter arrives with one reference, which is dropped after the query. On success the
        // caller's reference keeps it alive; if the interface is not offered, the Release here
        // destroys it.
        IBaseFilter* pFilter = NewSourceFilter(m_pDevice);
        const HRESULT hr = pFilter->QueryInterface(iid, ppv);
        pFilter->Release();
        return hr;
    }

private:
    ~DeviceMoniker() = default;
    VideoInputDeviceRef m_pDevice;
};

class MonikerEnum final : public ComObject<IEnumMoniker>
{
public:
    explicit MonikerEnum(std::vector<VideoInputDeviceRef> vecDevices) : m_vecDevices(std::move(vecDevices)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IEnumMoniker, static_cast<IEnumMoniker*>(this)}});
    }
    HRESULT Next(ULONG nCount, IMoniker** ppMonikers, ULONG* pnFetched) override
    {
        if (!ppMonikers || (nCount > 1 && !pnFetched))
            return E_POINTER;
        ULONG nFetched = 0;
        // The position carries over between calls. With 3 devices and nCount 2, the first call
        // gives 2 monikers and S_OK, the second gives 1 and S_FALSE, the third gives none and
        // S_FALSE.
        while (nFetched < nCount && m_nPos < m_vecDevices.size())
            ppMonikers[nFetched++] = new DeviceMoniker(m_vecDevices[m_nPos++]);
        if (pnFetched)
            *pnFetched = nFetched;
        return nFetched == nCount ? S_OK : S_FALSE;
    }

private:
    ~MonikerEnum() = default;
    std::vector<VideoInputDeviceRef> m_vecDevices;
    size_t m_nPos = 0;
};

class SystemDeviceEnum final : public ComObject<ICreateDevEnum>
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_ICreateDevEnum, static_cast<ICreateDevEnum*>(this)}});
    }
    HRESULT CreateClassEnumerator(const CLSID& category, IEnumMoniker** ppEnum, DWORD) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        if (category != CLSID_VideoInputDeviceCategory)
            return S_FALSE;
        std::vector<VideoInputDeviceRef> vecDevices = VideoInputDevices();
        // An empty category gives S_FALSE and a null enumerator. S_FALSE counts as success for
        // SUCCEEDED, so callers must compare with S_OK or check the pointer.
        if (vecDevices.empty())
            return S_FALSE;
        *ppEnum = new MonikerEnum(std::move(vecDevices));
        return S_OK;
    }

private:
    ~SystemDeviceEnum() = default;
};

} // namespace

IUnknown* NewSystemDeviceEnum()
{
    if (!g_bDeviceEnumAvailable)
        return nullptr;
    return static_cast<ICreateDevEnum*>(new SystemDeviceEnum);
}

std::vector<VideoInputDeviceRef> VideoInputDevices()
{
    VideoInputLister fnLister;
    {
        // The lister is copied under the lock but called after it is freed, so a lister that calls
        // SetVideoInputLister itself does not deadlock.
        std::lock_guard<std::mutex> lock(g_listerMutex);
        fnLister = g_fnLister;
    }
    return fnLister ? fnLister() : SystemVideoInputDevices();
}

// An empty lister brings back the system's devices. Enumerators that already exist keep the list
// they were made with.
void SetVideoInputLister(VideoInputLister fnLister)
{
    std::lock_guard<std::mutex> lock(g_listerMutex);
    g_fnLister = std::move(fnLister);
}

void SetDeviceEnumeratorAvailable(bool bAvailable)
{
    g_bDeviceEnumAvailable = bAvailable;
}
} // namespace Win32
