/*
 * Implements in process the COM objects that a DirectShow capture client works with, on top of the
 * devices VideoInputDevices returns. CoCreateInstance makes the device enumerator, the graph, its
 * builder, the grabber and the null renderer, while a device's moniker binds to its source filter.
 * The client adds the three filters to the graph, sets subtype and callback, joins them with
 * RenderStream and calls Run. The device's data callback then wraps the bytes in a sample for the
 * grabber, which calls the client; a lost device shows up as an event in GetEvent. Objects start
 * with one reference, owned by their creator, and delete themselves when the last one is released.
 */
#include "Platform/DirectShow.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace Win32
{
// Identifiers as the system headers give them.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IBaseFilter = {0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_IPin = {0x56a86891, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_IEnumPins = {0x56a86892, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_IKsPropertySet = {0x31efac30, 0x515c, 0x11d0, {0xa9, 0xaa, 0x00, 0xaa, 0x00, 0x61, 0xbe, 0x93}};
const IID IID_IAMStreamConfig = {0xc6e13340, 0x30ac, 0x11d0, {0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56}};
const IID IID_IGraphBuilder = {0x56a868a9, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_IMediaControl = {0x56a868b1, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_IMediaFilter = {0x56a86899, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_IMediaEvent = {0x56a868b6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_ICaptureGraphBuilder2 = {0x93e5a4e0, 0x2d50, 0x11d2, {0xab, 0xfa, 0x00, 0xa0, 0xc9, 0xc6, 0xe3, 0x8d}};
const IID IID_ISampleGrabber = {0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
const IID IID_ISampleGrabberCB = {0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};
const IID IID_IMediaSample = {0x56a8689a, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID IID_IKsTopologyInfo = {0x720d4ac0, 0x7533, 0x11d0, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
const IID IID_IKsControl = {0x28f54685, 0x06fd, 0x11d2, {0xb2, 0x7a, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
const IID IID_ICreateDevEnum = {0x29840822, 0x5b84, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
const IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMoniker = {0x0000000f, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPropertyBag = {0x55272a00, 0x42cb, 0x11ce, {0x81, 0x35, 0x00, 0xaa, 0x00, 0x4b, 0xb8, 0x51}};

const CLSID CLSID_FilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const CLSID CLSID_CaptureGraphBuilder2 = {0xbf87b6e1, 0x8c27, 0x11d0, {0xb3, 0xf0, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};
const CLSID CLSID_SampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID CLSID_NullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID CLSID_SystemDeviceEnum = {0x62be5d10, 0x60eb, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
const CLSID CLSID_VideoInputDeviceCategory = {0x860bb310, 0x5d01, 0x11d0,
                                              {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

const GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID MEDIATYPE_Interleaved = {0x73766169, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID MEDIASUBTYPE_MJPG = {0x47504a4d, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID MEDIASUBTYPE_YUY2 = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID FORMAT_VideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
const GUID PIN_CATEGORY_CAPTURE = {0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
const GUID PIN_CATEGORY_PREVIEW = {0xfb6c4282, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
const GUID AMPROPSETID_Pin = {0x9b00f101, 0x1567, 0x11d1, {0xb3, 0xf1, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5}};

const GUID KSNODETYPE_DEV_SPECIFIC = {0x941c7ac0, 0xc559, 0x11d0, {0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1}};
const GUID KSNODETYPE_VIDEO_CAMERA_TERMINAL = {0xdff229e1, 0xf70f, 0x11d0,
                                               {0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
const GUID KSNODETYPE_VIDEO_PROCESSING = {0xdff229e5, 0xf70f, 0x11d0, {0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
const GUID KSNODETYPE_VIDEO_SELECTOR = {0xdff229e4, 0xf70f, 0x11d0, {0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
const GUID KSNODETYPE_VIDEO_STREAMING = {0xdff229e3, 0xf70f, 0x11d0, {0xb9, 0x17, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};

bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

// Reads the usual 16-byte GUID layout: the first three fields are little-endian numbers, the last
// eight bytes are taken in order. Leading bytes 4D 4A 50 47 give Data1 = 0x47504a4d. Building the
// numbers by shifts makes the result independent of the host's byte order. The caller must supply
// 16 readable bytes.
GUID GuidFromBytes(const uint8_t* pBytes)
{
    GUID guid;
    // Widened to unsigned first, because a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    guid.Data1 = uint32_t(pBytes[0]) | uint32_t(pBytes[1]) << 8 | uint32_t(pBytes[2]) << 16 |
                 uint32_t(pBytes[3]) << 24;
    guid.Data2 = static_cast<uint16_t>(pBytes[4] | pBytes[5] << 8);
    guid.Data3 = static_cast<uint16_t>(pBytes[6] | pBytes[7] << 8);
    std::memcpy(guid.Data4, pBytes + 8, 8);
    return guid;
}

namespace
{
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Per thread, so one thread's CoInitialize does not let another thread create objects.
thread_local int t_nComInitCount = 0;
std::atomic<int> g_nLiveSamples{0};
std::atomic<bool> g_bDeviceEnumAvailable{true};
// Guards g_fnLister, which is copied under the lock and called after it is released.
std::mutex g_listerMutex;
VideoInputLister g_fnLister;

// Reference counting shared by every object; the most derived class answers
// QueryInterface.
#define WIN32_COM_REFCOUNT                                                                                   \
    ULONG AddRef() override { return ++m_nRefs; }                                                            \
    ULONG Release() override                                                                                 \
    {                                                                                                        \
        const ULONG nLeft = --m_nRefs;                                                                       \
        if (nLeft == 0)                                                                                      \
            delete this;                                                                                     \
        return nLeft;                                                                                        \
    }                                                                                                        \
    std::atomic<ULONG> m_nRefs{1};

// T must be the interface asked for, not the whole object: with several bases each interface has
// its own address, and a void pointer cannot be adjusted later. That is why callers cast this
// first. The reference added here belongs to the receiver.
template <typename T>
HRESULT Hand(T* pObject, void** ppv)
{
    pObject->AddRef();
    *ppv = pObject;
    return S_OK;
}

class FilterGraph;

// Every filter of this layer; the graph and builder recognise them by it.
class FilterBase : public IBaseFilter
{
public:
    enum class Kind
    {
        Source,
        Grabber,
        NullRenderer
    };
    virtual ~FilterBase() = default;
    virtual Kind GetKind() const = 0;
    // Not counted. The graph holds a reference on the filter, and one in the other direction would
    // form a cycle that keeps both alive. RemoveFilter and the graph's destructor clear it.
    FilterGraph* m_pGraph = nullptr;  // set while the filter is in a graph
};

// Walks a fixed copy of a filter's pin list and holds a reference on each pin, so the enumerator
// stays usable after the filter itself is gone.
class PinEnum final : public IEnumPins
{
public:
    explicit PinEnum(std::vector<IPin*> vecPins) : m_vecPins(std::move(vecPins))
    {
        for (IPin* pPin : m_vecPins)
            pPin->AddRef();
    }
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumPins)
            return Hand(static_cast<IEnumPins*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT
    HRESULT Next(ULONG nCount, IPin** ppPins, ULONG* pnFetched) override
    {
        // The fetched count may be left out just for requests of at most one pin, where the return
        // code already tells whether one came.
        if (!ppPins || (nCount > 1 && !pnFetched))
            return E_POINTER;
        ULONG nFetched = 0;
        while (nFetched < nCount && m_nPos < m_vecPins.size())
        {
            ppPins[nFetched] = m_vecPins[m_nPos++];
            ppPins[nFetched]->AddRef();
            ++nFetched;
        }
        if (pnFetched)
            *pnFetched = nFetched;
        // S_FALSE means fewer than asked for. With one pin, a request for two stores one and
        // returns S_FALSE, and a further request for one stores none and returns S_FALSE too.
        return nFetched == nCount ? S_OK : S_FALSE;
    }

private:
    ~PinEnum()
    {
        for (IPin* pPin : m_vecPins)
            pPin->Release();
    }
    std::vector<IPin*> m_vecPins;
    size_t m_nPos = 0;
};

// Overwrites the whole structure without freeing anything in it, so pmt must not hold an older
// format block. The new block belongs to pmt, and DeleteMediaType frees it.
void FillMediaType(AM_MEDIA_TYPE* pmt, const GUID& major, const GUID& subtype, int nWidth, int nHeight)
{
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->majortype = major;
    pmt->subtype = subtype;
    pmt->bFixedSizeSamples = subtype == MEDIASUBTYPE_MJPG ? 0 : 1;
    pmt->bTemporalCompression = 0;
    pmt->formattype = FORMAT_VideoInfo;
    auto* pInfo = new VIDEOINFOHEADER;
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->rcSource = {0, 0, nWidth, nHeight};
    pInfo->rcTarget = pInfo->rcSource;
    pInfo->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    pInfo->bmiHeader.biWidth = nWidth;
    pInfo->bmiHeader.biHeight = nHeight;
    pInfo->bmiHeader.biPlanes = 1;
    // MJPG pictures are compressed and vary in size, so 24 is the depth after decoding; the other
    // subtypes are described as 16 bits a pixel, which fits YUY2.
    pInfo->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_MJPG ? 24 : 16;
    // Video subtype GUIDs of this family carry the FourCC in Data1, and that is the value
    // biCompression wants.
    pInfo->bmiHeader.biCompression = subtype.Data1;
    pmt->cbFormat = sizeof(VIDEOINFOHEADER);
    pmt->pbFormat = reinterpret_cast<BYTE*>(pInfo);
}

// The source's output pin of the capture category.
class CapturePin final : public IPin, public IKsPropertySet, public IAMStreamConfig
{
public:
    // The pin shares ownership of the device, so a client that keeps the pin can still use it
    // after releasing the source filter.
    explicit CapturePin(VideoInputDeviceRef pDevice) : m_pDevice(std::move(pDevice)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPin)
            return Hand(static_cast<IPin*>(this), ppv);
        if (iid == IID_IKsPropertySet)
            return Hand(static_cast<IKsPropertySet*>(this), ppv);
        if (iid == IID_IAMStreamConfig)
            return Hand(static_cast<IAMStreamConfig*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT

    HRESULT QueryDirection(PIN_DIRECTION* pDirection) override
    {
        if (!pDirection)
            return E_POINTER;
        *pDirection = PINDIR_OUTPUT;
        return S_OK;
    }

    // Answers one question, the pin's category. The set is checked before the property, so a
    // caller can tell an unknown set from an unknown property by the error code. The buffer must
    // have room for a whole GUID.
    HRESULT Get(const GUID& propSet, DWORD dwPropID, void*, DWORD, void* pPropData, DWORD cbPropData,
                DWORD* pcbReturned) override
    {
        if (propSet != AMPROPSETID_Pin)
            return HRESULT_ERROR_SET_NOT_FOUND;
        if (dwPropID != AMPROPERTY_PIN_CATEGORY)
            return HRESULT_ERROR_NOT_FOUND;
        if (!pPropData || cbPropData < sizeof(GUID))
            return E_POINTER;
        std::memcpy(pPropData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
        if (pcbReturned)
            *pcbReturned = sizeof(GUID);
        return S_OK;
    }

    // Builds a fresh description of the device's present size and subtype at each call. The caller
    // owns it and frees it with DeleteMediaType; changing it has no effect until it is passed to
    // SetFormat.
    HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override
    {
        if (!ppmt)
            return E_POINTER;
        int nWidth = 0, nHeight = 0;
        m_pDevice->CurrentSize(&nWidth, &nHeight);
        auto* pmt = new AM_MEDIA_TYPE;
        FillMediaType(pmt, m_pDevice->StreamMajorType(), m_pDevice->CurrentSubtype(), nWidth, nHeight);
        *ppmt = pmt;
        return S_OK;
    }

    HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override
    {
        if (!pmt)
            return E_POINTER;
        // The grabber checked the subtype when the chain was connected, so a change now would
        // bypass that check. Choose the format before RenderStream.
        if (m_bConnected)
            return VFW_E_ALREADY_CONNECTED;
        if (pmt->majortype != m_pDevice->StreamMajorType())
            return VFW_E_INVALIDMEDIATYPE;
        // Size and rate stay the device's; only the subtype is chosen here.
        return m_pDevice->SetSubtype(pmt->subtype) ? S_OK : VFW_E_INVALIDMEDIATYPE;
    }

    const VideoInputDeviceRef& Device() const { return m_pDevice; }
    // Set by the graph's Connect and cleared when the chain is taken apart. A client may hold the
    // pin longer than the graph lives, so the graph's destructor resets it as well.
    bool m_bConnected = false;

private:
    ~CapturePin() = default;
    VideoInputDeviceRef m_pDevice;
};

// The filter for one device. Besides its pin it exposes the device's topology nodes and their
// properties, which the client addresses by node index. These calls go straight to the device and
// need neither a graph nor a connection.
class SourceFilter final : public FilterBase, public IKsTopologyInfo, public IKsControl
{
public:
    explicit SourceFilter(VideoInputDeviceRef pDevice) : m_pDevice(std::move(pDevice))
    {
        // A device without a capture pin still gets a filter, with m_pPin null. EnumPins then
        // lists nothing, FindInterface returns E_NOINTERFACE and RenderStream fails, while the
        // node calls keep working.
        if (m_pDevice->HasCapturePin())
            m_pPin = new CapturePin(m_pDevice);
    }
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IBaseFilter)
            return Hand(static_cast<IBaseFilter*>(this), ppv);
        if (iid == IID_IKsTopologyInfo)
            return Hand(static_cast<IKsTopologyInfo*>(this), ppv);
        if (iid == IID_IKsControl)
            return Hand(static_cast<IKsControl*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT

    Kind GetKind() const override { return Kind::Source; }

    HRESULT EnumPins(IEnumPins** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        std::vector<IPin*> vecPins;
        if (m_pPin)
            vecPins.push_back(m_pPin);
        *ppEnum = new PinEnum(std::move(vecPins));
        return S_OK;
    }

    HRESULT get_NumNodes(DWORD* pdwNumNodes) override
    {
        if (!pdwNumNodes)
            return E_POINTER;
        *pdwNumNodes = static_cast<DWORD>(m_pDevice->NodeTypes().size());
        return S_OK;
    }

    HRESULT get_NodeType(DWORD dwNodeId, GUID* pNodeType) override
    {
        if (!pNodeType)
            return E_POINTER;
        // The list is fetched anew, so the index is checked against this copy and not against an
        // earlier get_NumNodes result. Valid indexes run from 0 to size - 1.
        const std::vector<GUID> vecTypes = m_pDevice->NodeTypes();
        if (dwNodeId >= vecTypes.size())
            return E_INVALIDARG;
        *pNodeType = vecTypes[dwNodeId];
        return S_OK;
    }

    HRESULT KsProperty(KSPROPERTY* pProperty, ULONG nPropertyLength, void* pData, ULONG nDataLength,
                       ULONG* pnBytesReturned) override
    {
        if (!pProperty || nPropertyLength < sizeof(KSPROPERTY))
            return E_INVALIDARG;
        if (!(pProperty->Flags & KSPROPERTY_TYPE_TOPOLOGY))
            return HRESULT_ERROR_SET_NOT_FOUND;  // the camera's properties here are all per node
        // KSP_NODE is the longer structure that begins with KSPROPERTY. The length must be checked
        // before the cast below, or NodeId would be read past the end of the caller's memory.
        if (nPropertyLength < sizeof(KSP_NODE))
            return E_INVALIDARG;
        // A null pData with length 0 is let through to the device; a null pointer with a length is
        // not.
        if (nDataLength > 0 && !pData)
            return E_POINTER;
        const KSP_NODE* pNode = reinterpret_cast<const KSP_NODE*>(pProperty);
        return m_pDevice->NodeProperty(pProperty->Set, pProperty->Id, pProperty->Flags, pNode->NodeId, pData,
                                       nDataLength, pnBytesReturned);
    }

    CapturePin* Pin() const { return m_pPin; }
    const VideoInputDeviceRef& Device() const { return m_pDevice; }

private:
    ~SourceFilter() override
    {
        // Gives up the filter's own reference; the pin lives on if a client or a PinEnum still
        // holds one.
        if (m_pPin)
            m_pPin->Release();
    }
    VideoInputDeviceRef m_pDevice;
    CapturePin* m_pPin = nullptr;
};

class MediaSample final : public IMediaSample
{
public:
    // Copies the bytes, so a callback may keep the sample with AddRef after the device's data call
    // has returned. The live count rises here and falls in the destructor.
    MediaSample(const uint8_t* pData, size_t nSize) : m_vecData(pData, pData + nSize) { ++g_nLiveSamples; }
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMediaSample)
            return Hand(static_cast<IMediaSample*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT
    HRESULT GetPointer(BYTE** ppBuffer) override
    {
        if (!ppBuffer)
            return E_POINTER;
        *ppBuffer = m_vecData.empty() ? nullptr : m_vecData.data();
        return S_OK;
    }
    // The cast keeps the value because Run drops data longer than 0x7FFFFFFF bytes before making a
    // sample.
    LONG GetSize() override { return static_cast<LONG>(m_vecData.size()); }
    LONG GetActualDataLength() override { return static_cast<LONG>(m_vecData.size()); }

private:
    ~MediaSample() { --g_nLiveSamples; }
    std::vector<BYTE> m_vecData;
};

// The point where frames leave the graph. Settings arrive on the client's threads while Deliver
// runs on the streaming thread, so both sides take m_mutex, and neither calls into client code
// while holding it.
class SampleGrabberFilter final : public FilterBase, public ISampleGrabber
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IBaseFilter)
            return Hand(static_cast<IBaseFilter*>(this), ppv);
        if (iid == IID_ISampleGrabber)
            return Hand(static_cast<ISampleGrabber*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT

    Kind GetKind() const override { return Kind::Grabber; }
    HRESULT EnumPins(IEnumPins** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = new PinEnum({});
        return S_OK;
    }

    HRESULT SetOneShot(BOOL bOneShot) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOneShot = bOneShot != 0;
        return S_OK;
    }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override
    {
        if (!pType)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_major = pType->majortype;
        m_subtype = pType->subtype;
        m_format = pType->formattype;
        return S_OK;
    }
    HRESULT SetBufferSamples(BOOL bBuffer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bBufferSamples = bBuffer != 0;
        return S_OK;
    }
    HRESULT SetCallback(ISampleGrabberCB* pCallback, LONG nWhich) override
    {
        // Checked before any reference is taken, so a refused call leaves the old callback in
        // place. 0 selects SampleCB and 1 selects BufferCB.
        if (nWhich != 0 && nWhich != 1)
            return E_INVALIDARG;
        if (pCallback)
            pCallback->AddRef();
        ISampleGrabberCB* pOld;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pOld = m_pCallback;
            m_pCallback = pCallback;
            m_nWhich = nWhich;
        }
        // Released after the lock is gone: this may destroy the callback object, and if its
        // destructor called back into the grabber it would block on m_mutex. A null pCallback
        // simply removes the old one.
        if (pOld)
            pOld->Release();
        return S_OK;
    }

    // Whether a stream of this type may connect to the grabber's input.
    bool Accepts(const GUID& major, const GUID& subtype, const GUID& format)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A field left at GUID_NULL accepts anything. With major set to video, subtype to MJPG and
        // format unset, a video MJPG stream passes whatever its format, but a YUY2 stream does
        // not.
        return (m_major == GUID_NULL || m_major == major) && (m_subtype == GUID_NULL || m_subtype == subtype) &&
               (m_format == GUID_NULL || m_format == format);
    }

    // On the streaming thread.
    void Deliver(double dTime, MediaSample* pSample)
    {
        ISampleGrabberCB* pCallback;
        LONG nWhich;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // In one-shot mode a sample passes only if no sample came before it, including those
            // that arrived before the mode was switched on or while no callback was set.
            if (m_bOneShot && m_bDelivered)
                return;
            m_bDelivered = true;
            pCallback = m_pCallback;
            nWhich = m_nWhich;
            // This extra reference keeps the callback alive if SetCallback replaces it during the
            // call below. A call already under way can therefore still finish after SetCallback
            // has returned.
            if (pCallback)
                pCallback->AddRef();
        }
        if (!pCallback)
            return;
        if (nWhich == 0)
        {
            pCallback->SampleCB(dTime, pSample);
        }
        else
        {
            BYTE* pBuffer = nullptr;
            pSample->GetPointer(&pBuffer);
            // The buffer belongs to the sample, which Run's callback releases after this returns,
            // so a client that wants the bytes later must copy them.
            pCallback->BufferCB(dTime, pBuffer, pSample->GetActualDataLength());
        }
        pCallback->Release();
    }

private:
    ~SampleGrabberFilter() override
    {
        if (m_pCallback)
            m_pCallback->Release();
    }
    std::mutex m_mutex;
    GUID m_major = GUID_NULL;
    GUID m_subtype = GUID_NULL;
    GUID m_format = GUID_NULL;
    bool m_bOneShot = false;
    bool m_bBufferSamples = false;
    bool m_bDelivered = false;
    ISampleGrabberCB* m_pCallback = nullptr;
    LONG m_nWhich = 0;
};

// The end of the chain. It receives no data, but Run and RenderStream require it to be present.
class NullRendererFilter final : public FilterBase
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IBaseFilter)
            return Hand(static_cast<IBaseFilter*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT
    Kind GetKind() const override { return Kind::NullRenderer; }
    HRESULT EnumPins(IEnumPins** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = new PinEnum({});
        return S_OK;
    }

private:
    ~NullRendererFilter() override = default;
};

// Events posted to a graph, read by the application with GetEvent.
struct GraphEvents
{
    struct Event
    {
        long nCode;
        LONG_PTR nParam1;
        LONG_PTR nParam2;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Event> queEvents;

    void Post(long nCode, LONG_PTR nParam1, LONG_PTR nParam2)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queEvents.push_back({nCode, nParam1, nParam2});
        }
        // Notified after the lock is released, so a woken reader does not at once block on it.
        cv.notify_all();
    }
};

// Owns the filters by reference and keeps plain pointers to the one connected chain. The three
// chain pointers are set together in Connect and cleared together, so they are either all null or
// all valid. Apart from the event queue nothing here is locked, so control calls must not overlap.
class FilterGraph final : public IGraphBuilder, public IMediaControl, public IMediaFilter, public IMediaEvent
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IGraphBuilder)
            return Hand(static_cast<IGraphBuilder*>(this), ppv);
        if (iid == IID_IMediaControl)
            return Hand(static_cast<IMediaControl*>(this), ppv);
        if (iid == IID_IMediaFilter)
            return Hand(static_cast<IMediaFilter*>(this), ppv);
        if (iid == IID_IMediaEvent)
            return Hand(static_cast<IMediaEvent*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT

    HRESULT GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long nTimeoutMs) override
    {
        if (!plEventCode || !plParam1 || !plParam2)
            return E_POINTER;
        // A negative timeout waits until an event comes, 0 just polls, and a positive one returns
        // E_ABORT when it runs out. The predicate guards against spurious wake-ups and against
        // another reader taking the event first.
        std::unique_lock<std::mutex> lock(m_pEvents->mutex);
        auto ready = [this] { return !m_pEvents->queEvents.empty(); };
        if (nTimeoutMs < 0)
            m_pEvents->cv.wait(lock, ready);
        else if (!m_pEvents->cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), ready))
            return E_ABORT;
        const GraphEvents::Event event = m_pEvents->queEvents.front();
        m_pEvents->queEvents.pop_front();
        *plEventCode = event.nCode;
        *plParam1 = event.nParam1;
        *plParam2 = event.nParam2;
        return S_OK;
    }

    // Event parameters here are plain numbers without memory or references of their own, so there
    // is nothing to free.
    HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }

    HRESULT AddFilter(IBaseFilter* pFilter, const WCHAR*) override
    {
        // Rejects null and filters that are not of this layer, since the graph relies on
        // FilterBase's members.
        FilterBase* pBase = dynamic_cast<FilterBase*>(pFilter);
        if (!pBase)
            return E_INVALIDARG;
        // Adding a filter twice to the same graph returns S_FALSE and takes no second reference; a
        // filter that sits in another graph must be removed there first.
        if (pBase->m_pGraph)
            return pBase->m_pGraph == this ? S_FALSE : E_INVALIDARG;
        pBase->AddRef();
        pBase->m_pGraph = this;
        m_vecFilters.push_back(pBase);
        return S_OK;
    }

    HRESULT RemoveFilter(IBaseFilter* pFilter) override
    {
        FilterBase* pBase = dynamic_cast<FilterBase*>(pFilter);
        if (!pBase || pBase->m_pGraph != this)
            return VFW_E_NOT_IN_GRAPH;
        // While running, the device's callback uses the grabber through a plain pointer, so the
        // filters must stay until Stop.
        if (m_bRunning)
            return E_UNEXPECTED;
        Disconnect(pBase);
        for (auto it = m_vecFilters.begin(); it != m_vecFilters.end(); ++it)
        {
            if (*it == pBase)
            {
                m_vecFilters.erase(it);
                break;
            }
        }
        // Cleared before Release, which may delete the filter.
        pBase->m_pGraph = nullptr;
        pBase->Release();
        return S_OK;
    }

    HRESULT SetSyncSource(IReferenceClock* pClock) override
    {
        m_bHasClock = pClock != nullptr;
        return S_OK;
    }

    HRESULT Run() override
    {
        // A second Run changes nothing: the stream goes on and its sample count is not reset.
        if (m_bRunning)
            return S_OK;
        if (!m_pSource || !m_pGrabber || !m_pRenderer)
            return VFW_E_NOT_CONNECTED;
        SampleGrabberFilter* pGrabber = m_pGrabber;
        // Shared with the callback and new for each run, so sample times start again at 0.0, 1.0,
        // 2.0.
        auto pCount = std::make_shared<std::atomic<long long>>(0);
        std::shared_ptr<GraphEvents> pEvents = m_pEvents;
        // Passed with the lost event as a number without a reference. The client can compare it
        // with its source filter, but may use it as a pointer only while it holds that filter
        // itself.
        const LONG_PTR nSource = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pSource));
        // The data callback keeps pGrabber without a reference. The graph's own reference covers
        // it, because filters are let go only after Stop; this needs a device that makes no data
        // calls once its Stop has returned. The lost callback merely posts an event, so the graph
        // counts as running until the client calls Stop.
        const bool bStarted = m_pSource->Device()->Start(
            [pGrabber, pCount](const uint8_t* pData, size_t nSize) {
                if (!pData || nSize == 0 || nSize > 0x7FFFFFFF)
                    return;
                MediaSample* pSample = new MediaSample(pData, nSize);
                // Without a clock there are no stream times; the count orders samples.
                pGrabber->Deliver(static_cast<double>((*pCount)++), pSample);
                // Drops the creation reference. The sample is deleted here unless the callback
                // kept it.
                pSample->Release();
            },
            [pEvents, nSource] { pEvents->Post(EC_DEVICE_LOST, nSource, 0); });
        if (!bStarted)
            return E_FAIL;
        m_bRunning = true;
        return S_OK;
    }

    HRESULT Stop() override
    {
        if (m_bRunning)
        {
            m_pSource->Device()->Stop();
            m_bRunning = false;
        }
        return S_OK;
    }

    bool Connect(SourceFilter* pSource, SampleGrabberFilter* pGrabber, NullRendererFilter* pRenderer)
    {
        // One chain per graph: a second one needs the first taken apart by RemoveFilter.
        // RenderStream has already made sure that the source has a pin.
        if (m_pSource || m_bRunning)
            return false;
        m_pSource = pSource;
        m_pGrabber = pGrabber;
        m_pRenderer = pRenderer;
        pSource->Pin()->m_bConnected = true;
        return true;
    }

private:
    ~FilterGraph()
    {
        // The device must stop before the filters are released below, since its callback delivers
        // into the grabber.
        Stop();
        if (m_pSource)
            m_pSource->Pin()->m_bConnected = false;
        m_pSource = nullptr;
        m_pGrabber = nullptr;
        m_pRenderer = nullptr;
        for (FilterBase* pFilter : m_vecFilters)
        {
            pFilter->m_pGraph = nullptr;
            pFilter->Release();
        }
    }

    // Removing any member breaks the whole chain, and the pin becomes free for SetFormat and a new
    // RenderStream. For a filter outside the chain nothing changes.
    void Disconnect(FilterBase* pFilter)
    {
        if (pFilter == m_pSource || pFilter == m_pGrabber || pFilter == m_pRenderer)
        {
            if (m_pSource)
                m_pSource->Pin()->m_bConnected = false;
            m_pSource = nullptr;
            m_pGrabber = nullptr;
            m_pRenderer = nullptr;
        }
    }

    std::vector<FilterBase*> m_vecFilters;
    std::shared_ptr<GraphEvents> m_pEvents = std::make_shared<GraphEvents>();
    SourceFilter* m_pSource = nullptr;
    SampleGrabberFilter* m_pGrabber = nullptr;
    NullRendererFilter* m_pRenderer = nullptr;
    bool m_bRunning = false;
    bool m_bHasClock = true;
};

// A null category or type matches anything. Asking for PIN_CATEGORY_PREVIEW fails, and so does
// asking for MEDIATYPE_Video when the device streams another major type, such as interleaved.
bool PinMatches(CapturePin* pPin, const GUID* pCategory, const GUID* pType)
{
    // The only pin there is belongs to the capture category.
    if (!pPin || (pCategory && *pCategory != PIN_CATEGORY_CAPTURE))
        return false;
    return !pType || *pType == pPin->Device()->StreamMajorType();
}

// Finds interfaces on a source's pin and joins the three filters into a chain. It holds a
// reference on its graph, but the graph knows nothing of the builder, so the client can release
// them in either order.
class CaptureGraphBuilder final : public ICaptureGraphBuilder2
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICaptureGraphBuilder2)
            return Hand(static_cast<ICaptureGraphBuilder2*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT

    HRESULT SetFiltergraph(IGraphBuilder* pGraph) override
    {
        FilterGraph* pOurs = dynamic_cast<FilterGraph*>(pGraph);
        if (!pOurs)
            return E_INVALIDARG;
        // The graph can be set once; a second call fails, even with the same graph.
        if (m_pGraph)
            return E_UNEXPECTED;
        pOurs->AddRef();
        m_pGraph = pOurs;
        return S_OK;
    }

    HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, const IID& iid,
                          void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        SourceFilter* pSource = dynamic_cast<SourceFilter*>(pFilter);
        if (!pSource)
            return E_INVALIDARG;
        if (!PinMatches(pSource->Pin(), pCategory, pType))
            return E_NOINTERFACE;
        // Asks the pin and not the filter, so this reaches the pin's stream configuration and
        // property set. The reference handed out belongs to the caller.
        return static_cast<IPin*>(pSource->Pin())->QueryInterface(iid, ppv);
    }

    // Connects source, grabber and null renderer in one step; leaving out the grabber or the
    // renderer is refused. The grabber's media type and the pin's subtype are compared here, so
    // both must be set beforehand. A failing check leaves the graph as it was.
    HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSourceUnknown,
                         IBaseFilter* pIntermediate, IBaseFilter* pSink) override
    {
        if (!m_pGraph)
            return E_UNEXPECTED;
        if (!pSourceUnknown)
            return E_POINTER;
        IBaseFilter* pSourceFilter = nullptr;
        if (FAILED(pSourceUnknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pSourceFilter))))
            return E_INVALIDARG;
        SourceFilter* pSource = dynamic_cast<SourceFilter*>(pSourceFilter);
        // The reference from QueryInterface can go at once, because the caller's own reference
        // keeps the object alive for the rest of the call.
        pSourceFilter->Release();
        auto* pGrabber = dynamic_cast<SampleGrabberFilter*>(pIntermediate);
        auto* pRenderer = dynamic_cast<NullRendererFilter*>(pSink);
        if (!pSource || !pGrabber || !pRenderer)
            return VFW_E_CANNOT_CONNECT;
        // The graph's plain chain pointers are valid only for filters it holds a reference on, so
        // all three must have been added first.
        if (pSource->m_pGraph != m_pGraph || pGrabber->m_pGraph != m_pGraph || pRenderer->m_pGraph != m_pGraph)
            return VFW_E_NOT_IN_GRAPH;
        CapturePin* pPin = pSource->Pin();
        if (!PinMatches(pPin, pCategory, pType))
            return E_FAIL;
        if (pPin->m_bConnected)
            return VFW_E_ALREADY_CONNECTED;
        const VideoInputDeviceRef& pDevice = pPin->Device();
        if (!pGrabber->Accepts(pDevice->StreamMajorType(), pDevice->CurrentSubtype(), FORMAT_VideoInfo))
            return VFW_E_CANNOT_CONNECT;
        return m_pGraph->Connect(pSource, pGrabber, pRenderer) ? S_OK : VFW_E_CANNOT_CONNECT;
    }

private:
    ~CaptureGraphBuilder()
    {
        if (m_pGraph)
            static_cast<IGraphBuilder*>(m_pGraph)->Release();
    }
    FilterGraph* m_pGraph = nullptr;
};

class PropertyBag final : public IPropertyBag
{
public:
    explicit PropertyBag(VideoInputDeviceRef pDevice) : m_pDevice(std::move(pDevice)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPropertyBag)
            return Hand(static_cast<IPropertyBag*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT
    HRESULT Read(const WCHAR* pPropName, VARIANT* pVar, void*) override
    {
        if (!pPropName || !pVar)
            return E_POINTER;
        if (std::u16string(pPropName) != u"FriendlyName")
            return E_INVALIDARG;
        std::u16string strName;
        // The name is fetched before the VARIANT is touched, so a failure leaves the caller's
        // value as it was.
        if (!m_pDevice->GetFriendlyName(&strName))
            return E_FAIL;
        // Frees a string left from an earlier read, so pVar must have gone through VariantInit
        // before its first use.
        VariantClear(pVar);
        pVar->vt = VT_BSTR;
        // One more character for the terminator: a name of 6 characters takes 7. Allocated with
        // new[] because VariantClear frees it with delete[].
        pVar->bstrVal = new WCHAR[strName.size() + 1];
        std::memcpy(pVar->bstrVal, strName.c_str(), (strName.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }

private:
    ~PropertyBag() = default;
    VideoInputDeviceRef m_pDevice;
};

// Stands for one listed device before it is opened. BindToStorage gives access to its name,
// BindToObject to its source filter.
class DeviceMoniker final : public IMoniker
{
public:
    explicit DeviceMoniker(VideoInputDeviceRef pDevice) : m_pDevice(std::move(pDevice)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMoniker)
            return Hand(static_cast<IMoniker*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT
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
        // Each call makes a new filter with a pin of its own, so two bindings share the device but
        // not the connected state.
        SourceFilter* pFilter = new SourceFilter(m_pDevice);
        const HRESULT hr = static_cast<IBaseFilter*>(pFilter)->QueryInterface(iid, ppv);
        // Drops the creation reference. After a successful query the caller's reference remains;
        // after a failed one this deletes the filter.
        static_cast<IBaseFilter*>(pFilter)->Release();
        return hr;
    }

private:
    ~DeviceMoniker() = default;
    VideoInputDeviceRef m_pDevice;
};

class MonikerEnum final : public IEnumMoniker
{
public:
    explicit MonikerEnum(std::vector<VideoInputDeviceRef> vecDevices) : m_vecDevices(std::move(vecDevices)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumMoniker)
            return Hand(static_cast<IEnumMoniker*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT
    HRESULT Next(ULONG nCount, IMoniker** ppMonikers, ULONG* pnFetched) override
    {
        if (!ppMonikers || (nCount > 1 && !pnFetched))
            return E_POINTER;
        ULONG nFetched = 0;
        // Monikers are made as they are asked for, each with its creation reference going to the
        // caller. With three devices, a request for two returns S_OK, and the next request for two
        // stores one and returns S_FALSE.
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

class SystemDeviceEnum final : public ICreateDevEnum
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICreateDevEnum)
            return Hand(static_cast<ICreateDevEnum*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    WIN32_COM_REFCOUNT
    HRESULT CreateClassEnumerator(const CLSID& category, IEnumMoniker** ppEnum, DWORD) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        // S_FALSE counts as success for SUCCEEDED, yet the enumerator is null here and for an
        // empty device list. Callers must compare with S_OK or check the pointer.
        if (category != CLSID_VideoInputDeviceCategory)
            return S_FALSE;
        // The list is taken once, so devices plugged in later appear only in a new enumerator.
        std::vector<VideoInputDeviceRef> vecDevices = VideoInputDevices();
        if (vecDevices.empty())
            return S_FALSE;
        *ppEnum = new MonikerEnum(std::move(vecDevices));
        return S_OK;
    }

private:
    ~SystemDeviceEnum() = default;
};

// Hands out the wanted interface of a new object and drops the creation reference.
template <typename Interface>
HRESULT CreateAndQuery(Interface* pObject, const IID& iid, void** ppv)
{
    // On success the count goes from 1 to 2 and back to 1, held by the caller. If the interface is
    // unknown, the Release deletes the object.
    const HRESULT hr = pObject->QueryInterface(iid, ppv);
    pObject->Release();
    return hr;
}
} // namespace

HRESULT CoInitialize(void*)
{
    // Calls nest: the first on a thread returns S_OK and later ones S_FALSE, and each needs its
    // own CoUninitialize.
    return t_nComInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // A surplus call is ignored, so the count cannot go below zero. Objects that exist already are
    // not affected, since the count is checked in CoCreateInstance alone.
    if (t_nComInitCount > 0)
        --t_nComInitCount;
}

// The output is cleared before the other checks, so the caller finds null after any failure that
// had a place to store it. The thread must have called CoInitialize, and aggregation through
// pOuter is refused.
HRESULT CoCreateInstance(const CLSID& clsid, void* pOuter, DWORD, const IID& iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (t_nComInitCount <= 0)
        return CO_E_NOTINITIALIZED;
    if (pOuter)
        return E_NOTIMPL;
    if (clsid == CLSID_FilterGraph)
        return CreateAndQuery(static_cast<IGraphBuilder*>(new FilterGraph), iid, ppv);
    if (clsid == CLSID_CaptureGraphBuilder2)
        return CreateAndQuery(static_cast<ICaptureGraphBuilder2*>(new CaptureGraphBuilder),
                                                   iid, ppv);
    if (clsid == CLSID_SampleGrabber)
        return CreateAndQuery(static_cast<IBaseFilter*>(new SampleGrabberFilter), iid, ppv);
    if (clsid == CLSID_NullRenderer)
        return CreateAndQuery(static_cast<IBaseFilter*>(new NullRendererFilter), iid, ppv);
    // With the enumerator switched off this falls through to REGDB_E_CLASSNOTREG, the same answer
    // as for an unknown class.
    if (clsid == CLSID_SystemDeviceEnum && g_bDeviceEnumAvailable)
        return CreateAndQuery(static_cast<ICreateDevEnum*>(new SystemDeviceEnum), iid, ppv);
    return REGDB_E_CLASSNOTREG;
}

// Frees the structure as well as its contents, so pmt must come from new, as in GetFormat, and not
// from the stack.
void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return;
    // Type and size must both match the block FillMediaType makes, because delete needs the type
    // the memory was allocated as.
    if (pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat == sizeof(VIDEOINFOHEADER))
        delete reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat);
    if (pmt->pUnk)
        pmt->pUnk->Release();
    delete pmt;
}

// For a fresh VARIANT. It overwrites without freeing, so use VariantClear on one that may hold a
// string.
void VariantInit(VARIANT* pVar)
{
    pVar->vt = VT_EMPTY;
    pVar->bstrVal = nullptr;
}

void VariantClear(VARIANT* pVar)
{
    if (pVar->vt == VT_BSTR)
        delete[] pVar->bstrVal;
    // Resetting to empty makes a second clear harmless.
    VariantInit(pVar);
}

std::vector<VideoInputDeviceRef> VideoInputDevices()
{
    // Works on a copy, so the lister runs without the lock; it may take its time, or install
    // another lister itself, without a deadlock.
    VideoInputLister fnLister;
    {
        std::lock_guard<std::mutex> lock(g_listerMutex);
        fnLister = g_fnLister;
    }
    return fnLister ? fnLister() : SystemVideoInputDevices();
}

void SetVideoInputLister(VideoInputLister fnLister)
{
    std::lock_guard<std::mutex> lock(g_listerMutex);
    g_fnLister = std::move(fnLister);
}

void SetDeviceEnumeratorAvailable(bool bAvailable)
{
    // Affects later CoCreateInstance calls; enumerators already handed out keep working.
    g_bDeviceEnumAvailable = bAvailable;
}

int LiveMediaSampleCount()
{
    // Falls back to 0 once every sample is released, so a count that stays higher between frames
    // means some holder still keeps a reference.
    return g_nLiveSamples;
}
} // namespace Win32
