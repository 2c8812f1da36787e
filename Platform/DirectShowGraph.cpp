// The filter graph of the DirectShow stand-in: a camera source through a
// sample grabber into a null renderer, built by the capture graph builder.

#include "Platform/DirectShowObjects.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace Win32
{
namespace
{
// Builds and runs a fixed chain of a device source, a sample grabber and a null renderer. The
// application adds the three filters to a graph, has the capture graph builder join them with
// RenderStream, then calls Run, which starts the device. The device's callback copies each frame
// into a media sample and hands it straight to the grabber, which calls the application's
// callback; the renderer receives no data. Loss of the device goes to an event queue that GetEvent
// reads. The graph holds the references on its filters, while the connection is recorded both in
// the graph and as a flag on the source's pin.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Raised and lowered by the constructor and destructor of MediaSample, so after streaming stops a
// count above zero means that someone still holds a sample.
std::atomic<int> g_nLiveSamples{0};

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
    // Not counted, because the graph already holds a reference on the filter and a counted pointer
    // back would keep both alive forever. It is cleared when the filter leaves the graph or the
    // graph is destroyed.
    FilterGraph* m_pGraph = nullptr;  // set while the filter is in a graph
};

class PinEnum final : public ComObject<IEnumPins>
{
public:
    explicit PinEnum(std::vector<IPin*> vecPins) : m_vecPins(std::move(vecPins))
    {
        // The enumerator takes its own reference on each pin, so the pins stay valid even if the
        // filter is released during the walk.
        for (IPin* pPin : m_vecPins)
            pPin->AddRef();
    }
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IEnumPins, static_cast<IEnumPins*>(this)}});
    }
    HRESULT Next(ULONG nCount, IPin** ppPins, ULONG* pnFetched) override
    {
        if (!ppPins || (nCount > 1 && !pnFetched))
            return E_POINTER;
        ULONG nFetched = 0;
        while (nFetched < nCount && m_nPos < m_vecPins.size())
        {
            ppPins[nFetched] = m_vecPins[m_nPos++];
            // This reference belongs to the caller and comes on top of the enumerator's own, which
            // its destructor drops.
            ppPins[nFetched]->AddRef();
            ++nFetched;
        }
        if (pnFetched)
            *pnFetched = nFetched;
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

// Overwrites the whole structure without freeing anything, so it must not be given one that still
// owns a format block. The new block at pbFormat belongs to whoever owns the structure.
void FillMediaType(AM_MEDIA_TYPE* pmt, const GUID& major, const GUID& subtype, int nWidth, int nHeight)
{
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->majortype = major;
    pmt->subtype = subtype;
    // Compressed JPEG frames differ in length from one to the next, so only the other subtypes are
    // declared as fixed in size.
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
    pInfo->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_MJPG ? 24 : 16;
    // The first field of a FOURCC-based subtype GUID is the FOURCC itself, so MEDIASUBTYPE_MJPG
    // gives the code 'MJPG' here.
    pInfo->bmiHeader.biCompression = subtype.Data1;
    pmt->cbFormat = sizeof(VIDEOINFOHEADER);
    pmt->pbFormat = reinterpret_cast<BYTE*>(pInfo);
}

// The source's output pin of the capture category.
class CapturePin final : public ComObject<IPin, IKsPropertySet, IAMStreamConfig>
{
public:
    explicit CapturePin(VideoInputDeviceRef pDevice) : m_pDevice(std::move(pDevice)) {}
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IPin, static_cast<IPin*>(this)},
                                 {IID_IKsPropertySet, static_cast<IKsPropertySet*>(this)},
                                 {IID_IAMStreamConfig, static_cast<IAMStreamConfig*>(this)}});
    }

    HRESULT QueryDirection(PIN_DIRECTION* pDirection) override
    {
        if (!pDirection)
            return E_POINTER;
        *pDirection = PINDIR_OUTPUT;
        return S_OK;
    }

    HRESULT Get(const GUID& propSet, DWORD dwPropID, void*, DWORD, void* pPropData, DWORD cbPropData,
                DWORD* pcbReturned) override
    {
        if (propSet != AMPROPSETID_Pin)
            return HRESULT_ERROR_SET_NOT_FOUND;
        if (dwPropID != AMPROPERTY_PIN_CATEGORY)
            return HRESULT_ERROR_NOT_FOUND;
        // The buffer must hold a whole GUID, 16 bytes; a smaller one is refused rather than partly
        // filled.
        if (!pPropData || cbPropData < sizeof(GUID))
            return E_POINTER;
        std::memcpy(pPropData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
        if (pcbReturned)
            *pcbReturned = sizeof(GUID);
        return S_OK;
    }

    // Describes the device's size and subtype at the time of the call. The caller owns both the
    // returned structure and the format block inside it, and has to free the two.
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
        // The grabber checks the subtype only when the chain is connected. A change after that
        // could send it data of a type it never accepted, so the format is fixed until the chain
        // is taken apart.
        if (m_bConnected)
            return VFW_E_ALREADY_CONNECTED;
        if (pmt->majortype != m_pDevice->StreamMajorType())
            return VFW_E_INVALIDMEDIATYPE;
        // Size and rate stay the device's; only the subtype is chosen here.
        return m_pDevice->SetSubtype(pmt->subtype) ? S_OK : VFW_E_INVALIDMEDIATYPE;
    }

    const VideoInputDeviceRef& Device() const { return m_pDevice; }
    // Set by FilterGraph::Connect and cleared when the chain is broken or the graph destroyed. It
    // blocks SetFormat and a second RenderStream.
    bool m_bConnected = false;

private:
    ~CapturePin() = default;
    VideoInputDeviceRef m_pDevice;
};

class SourceFilter final : public ComObject<FilterBase, IKsTopologyInfo, IKsControl>
{
public:
    explicit SourceFilter(VideoInputDeviceRef pDevice)
        : m_pDevice(std::move(pDevice)), m_cameraControl(this), m_procAmp(this)
    {
        // A device without a capture pin leaves m_pPin null. EnumPins then lists nothing, and
        // PinMatches turns the source down before the graph can use the pin.
        if (m_pDevice->HasCapturePin())
            m_pPin = new CapturePin(m_pDevice);
    }
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                                 {IID_IKsTopologyInfo, static_cast<IKsTopologyInfo*>(this)},
                                 {IID_IKsControl, static_cast<IKsControl*>(this)},
                                 {IID_IAMCameraControl, static_cast<IAMCameraControl*>(&m_cameraControl)},
                                 {IID_IAMVideoProcAmp, static_cast<IAMVideoProcAmp*>(&m_procAmp)}});
    }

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
        // The range check and the read use the same local list, so an index that passes the check
        // is valid for the read. With 3 nodes the valid ids are 0 to 2.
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
        if (nPropertyLength < sizeof(KSP_NODE))
            return E_INVALIDARG;
        // A null buffer is allowed when its length is zero, and such a call still reaches the
        // device.
        if (nDataLength > 0 && !pData)
            return E_POINTER;
        // KSP_NODE starts with a KSPROPERTY and adds the node id, so this cast is valid only after
        // the length check above.
        const KSP_NODE* pNode = reinterpret_cast<const KSP_NODE*>(pProperty);
        return m_pDevice->NodeProperty(pProperty->Set, pProperty->Id, pProperty->Flags, pNode->NodeId, pData,
                                       nDataLength, pnBytesReturned);
    }

    CapturePin* Pin() const { return m_pPin; }
    const VideoInputDeviceRef& Device() const { return m_pDevice; }

private:
    // The two control interfaces share method names, so each is a part of
    // the filter, counted with it.
    template <typename Interface, bool bCamera>
    class ControlPart final : public Interface
    {
    public:
        // The part lives inside the filter, so a plain pointer is valid for its whole life. A
        // counted one would make the filter keep itself alive.
        explicit ControlPart(SourceFilter* pFilter) : m_pFilter(pFilter) {}
        HRESULT QueryInterface(const IID& iid, void** ppv) override
        {
            // Queries go to the filter, so a caller can get from a control interface back to
            // IBaseFilter or across to the other control interface, as COM's identity rule
            // requires.
            return static_cast<IBaseFilter*>(m_pFilter)->QueryInterface(iid, ppv);
        }
        ULONG AddRef() override { return static_cast<IBaseFilter*>(m_pFilter)->AddRef(); }
        ULONG Release() override { return static_cast<IBaseFilter*>(m_pFilter)->Release(); }
        HRESULT GetRange(LONG nProperty, LONG* pMin, LONG* pMax, LONG* pStep, LONG* pDefault, LONG* pCaps) override
        {
            if (!pMin || !pMax || !pStep || !pDefault || !pCaps)
                return E_POINTER;
            // The flag tells the device which family the number belongs to, since the two overlap:
            // property 0 is pan for the camera control but brightness for the video processing
            // amplifier.
            return m_pFilter->m_pDevice->ControlRange(bCamera, nProperty, pMin, pMax, pStep, pDefault, pCaps);
        }
        HRESULT Set(LONG nProperty, LONG nValue, LONG nFlags) override
        {
            return m_pFilter->m_pDevice->ControlSet(bCamera, nProperty, nValue, nFlags);
        }
        HRESULT Get(LONG nProperty, LONG* pValue, LONG* pFlags) override
        {
            if (!pValue || !pFlags)
                return E_POINTER;
            return m_pFilter->m_pDevice->ControlGet(bCamera, nProperty, pValue, pFlags);
        }

    private:
        SourceFilter* m_pFilter;
    };

    ~SourceFilter() override
    {
        // Drops only the filter's own reference. A pin that the application still holds lives on,
        // with its own device reference.
        if (m_pPin)
            m_pPin->Release();
    }
    VideoInputDeviceRef m_pDevice;
    CapturePin* m_pPin = nullptr;
    ControlPart<IAMCameraControl, true> m_cameraControl;
    ControlPart<IAMVideoProcAmp, false> m_procAmp;
};

class MediaSample final : public ComObject<IMediaSample>
{
public:
    // Copies the frame, so a callback may AddRef the sample and keep it after the device's buffer
    // has been reused.
    MediaSample(const uint8_t* pData, size_t nSize) : m_vecData(pData, pData + nSize) { ++g_nLiveSamples; }
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IMediaSample, static_cast<IMediaSample*>(this)}});
    }
    HRESULT GetPointer(BYTE** ppBuffer) override
    {
        if (!ppBuffer)
            return E_POINTER;
        *ppBuffer = m_vecData.empty() ? nullptr : m_vecData.data();
        return S_OK;
    }
    // The cast cannot overflow for samples made in Run, which drops frames larger than 0x7FFFFFFF
    // bytes.
    LONG GetSize() override { return static_cast<LONG>(m_vecData.size()); }
    LONG GetActualDataLength() override { return static_cast<LONG>(m_vecData.size()); }

private:
    ~MediaSample() { --g_nLiveSamples; }
    std::vector<BYTE> m_vecData;
};

class SampleGrabberFilter final : public ComObject<FilterBase, ISampleGrabber>
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IBaseFilter, static_cast<IBaseFilter*>(this)},
                                 {IID_ISampleGrabber, static_cast<ISampleGrabber*>(this)}});
    }

    Kind GetKind() const override { return Kind::Grabber; }
    // The list is empty because the grabber has no pin objects. RenderStream recognises the filter
    // by its class and links it directly.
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
    // Keeps only the three GUIDs, not the format block. They are compared when RenderStream
    // connects the chain, so a later call does not affect a chain that already exists.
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
        if (nWhich != 0 && nWhich != 1)
            return E_INVALIDARG;
        // The new callback gains its reference before the old one loses its own, so setting the
        // same callback again cannot destroy it. A null callback simply removes the current one.
        if (pCallback)
            pCallback->AddRef();
        ISampleGrabberCB* pOld;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pOld = m_pCallback;
            m_pCallback = pCallback;
            m_nWhich = nWhich;
        }
        // Released outside the lock, because this may run the callback's destructor, which could
        // call into the grabber again and deadlock.
        if (pOld)
            pOld->Release();
        return S_OK;
    }

    // Whether a stream of this type may connect to the grabber's input.
    bool Accepts(const GUID& major, const GUID& subtype, const GUID& format)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // GUID_NULL, the initial value of all three, matches anything. With only the subtype set
        // to MJPG, a Motion-JPEG stream passes whatever its major type, and any other subtype is
        // refused.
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
            if (m_bOneShot && m_bDelivered)
                return;
            m_bDelivered = true;
            pCallback = m_pCallback;
            nWhich = m_nWhich;
            // The extra reference keeps the callback alive while it runs without the lock. It may
            // therefore call SetCallback itself, but SetCallback on another thread can return
            // while the old callback is still busy.
            if (pCallback)
                pCallback->AddRef();
        }
        if (!pCallback)
            return;
        // 0 hands over the sample object, which the callback can keep with AddRef. 1 hands over
        // only a pointer and a length, so BufferCB must copy what it needs before it returns: the
        // sample may be gone afterwards.
        if (nWhich == 0)
        {
            pCallback->SampleCB(dTime, pSample);
        }
        else
        {
            BYTE* pBuffer = nullptr;
            pSample->GetPointer(&pBuffer);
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

// Only completes the chain: Run and RenderStream insist on a renderer, but the grabber passes
// nothing on to it.
class NullRendererFilter final : public ComObject<FilterBase>
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IBaseFilter, static_cast<IBaseFilter*>(this)}});
    }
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
        cv.notify_all();
    }
};

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl, IMediaFilter, IMediaEvent>
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_IGraphBuilder, static_cast<IGraphBuilder*>(this)},
                                 {IID_IMediaControl, static_cast<IMediaControl*>(this)},
                                 {IID_IMediaFilter, static_cast<IMediaFilter*>(this)},
                                 {IID_IMediaEvent, static_cast<IMediaEvent*>(this)}});
    }

    // A negative timeout waits without limit, zero just looks at the queue, and a positive one
    // gives E_ABORT if no event comes in that many milliseconds. Events come out oldest first, and
    // each is returned once.
    HRESULT GetEvent(long* plEventCode, LONG_PTR* plParam1, LONG_PTR* plParam2, long nTimeoutMs) override
    {
        if (!plEventCode || !plParam1 || !plParam2)
            return E_POINTER;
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

    // The events posted here carry plain values; the source pointer in EC_DEVICE_LOST has no
    // reference taken for it, so there is nothing to free.
    HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }

    HRESULT AddFilter(IBaseFilter* pFilter, const WCHAR*) override
    {
        // Only filters of this layer can join, because the graph needs the back pointer in
        // FilterBase.
        FilterBase* pBase = dynamic_cast<FilterBase*>(pFilter);
        if (!pBase)
            return E_INVALIDARG;
        // Adding a filter twice to the same graph gives S_FALSE and takes no second reference, so
        // a single RemoveFilter undoes it. A filter in another graph must be removed there first.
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
        // While the device streams, its callback uses the grabber through an uncounted pointer, so
        // no filter may leave before Stop.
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
        // Cleared before the Release, which may destroy the filter.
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
        if (m_bRunning)
            return S_OK;
        if (!m_pSource || !m_pGrabber || !m_pRenderer)
            return VFW_E_NOT_CONNECTED;
        SampleGrabberFilter* pGrabber = m_pGrabber;
        // The count and the event queue are shared with the device's callbacks, so these need no
        // pointer to the graph. Each Run begins a new count, giving samples the times 0, 1, 2 and
        // so on.
        auto pCount = std::make_shared<std::atomic<long long>>(0);
        std::shared_ptr<GraphEvents> pEvents = m_pEvents;
        const LONG_PTR nSource = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pSource));
        const bool bStarted = m_pSource->Device()->Start(
            [pGrabber, pCount](const uint8_t* pData, size_t nSize) {
                // Empty frames are dropped, as are those whose size does not fit the LONG that the
                // sample interface reports.
                if (!pData || nSize == 0 || nSize > 0x7FFFFFFF)
                    return;
                MediaSample* pSample = new MediaSample(pData, nSize);
                // Without a clock there are no stream times; the count orders samples.
                pGrabber->Deliver(static_cast<double>((*pCount)++), pSample);
                // Drops the creation reference. The sample is destroyed here unless the callback
                // kept one of its own.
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
        // Losing the device only posts an event and leaves m_bRunning set, so the application
        // still has to call Stop before it can remove filters or run again.
        if (m_bRunning)
        {
            m_pSource->Device()->Stop();
            m_bRunning = false;
        }
        return S_OK;
    }

    // Expects filters that are in this graph and a source that has a pin, which RenderStream has
    // checked. The pointers are not counted, since m_vecFilters already holds the references. A
    // graph carries one chain at a time, so a second one is refused.
    bool Connect(SourceFilter* pSource, SampleGrabberFilter* pGrabber, NullRendererFilter* pRenderer)
    {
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
        // The order matters: the device stops first because its callback uses the grabber, then
        // the pin is marked free while the source is sure to exist, and only then are the filters
        // released.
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

    // Removing any one of the three breaks the whole chain, and Run then gives VFW_E_NOT_CONNECTED
    // until RenderStream joins a new one. Removing a filter outside the chain changes nothing
    // here.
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

bool PinMatches(CapturePin* pPin, const GUID* pCategory, const GUID* pType)
{
    // The only pin there is belongs to the capture category.
    if (!pPin || (pCategory && *pCategory != PIN_CATEGORY_CAPTURE))
        return false;
    // A null type matches any stream, just as a null category does above.
    return !pType || *pType == pPin->Device()->StreamMajorType();
}

class CaptureGraphBuilder final : public ComObject<ICaptureGraphBuilder2>
{
public:
    HRESULT QueryInterface(const IID& iid, void** ppv) override
    {
        return Answer(iid, ppv, {{IID_ICaptureGraphBuilder2, static_cast<ICaptureGraphBuilder2*>(this)}});
    }

    HRESULT SetFiltergraph(IGraphBuilder* pGraph) override
    {
        FilterGraph* pOurs = dynamic_cast<FilterGraph*>(pGraph);
        if (!pOurs)
            return E_INVALIDARG;
        // A builder takes its graph once and keeps it for life, so even the same graph is refused
        // a second time.
        if (m_pGraph)
            return E_UNEXPECTED;
        pOurs->AddRef();
        m_pGraph = pOurs;
        return S_OK;
    }

    // Looks only at the source's pin, so it finds stream configuration or the pin's property set.
    // The camera and picture controls belong to the filter and must be queried there.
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
        return static_cast<IPin*>(pSource->Pin())->QueryInterface(iid, ppv);
    }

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
        // The query's reference can go at once, because the caller's own reference on
        // pSourceUnknown keeps the filter alive during this call.
        pSourceFilter->Release();
        auto* pGrabber = dynamic_cast<SampleGrabberFilter*>(pIntermediate);
        auto* pRenderer = dynamic_cast<NullRendererFilter*>(pSink);
        if (!pSource || !pGrabber || !pRenderer)
            return VFW_E_CANNOT_CONNECT;
        // Joining does not add filters: all three must already have gone through AddFilter on the
        // builder's graph.
        if (pSource->m_pGraph != m_pGraph || pGrabber->m_pGraph != m_pGraph || pRenderer->m_pGraph != m_pGraph)
            return VFW_E_NOT_IN_GRAPH;
        CapturePin* pPin = pSource->Pin();
        if (!PinMatches(pPin, pCategory, pType))
            return E_FAIL;
        if (pPin->m_bConnected)
            return VFW_E_ALREADY_CONNECTED;
        const VideoInputDeviceRef& pDevice = pPin->Device();
        // The device's current subtype is what counts, so SetFormat on the pin has to come before
        // this call.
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
} // namespace

// Each object goes out through one named interface, because a class with several COM bases has no
// single conversion to IUnknown. The creation reference passes to the caller; an unknown class id
// gives null.
IUnknown* NewGraphObject(const CLSID& clsid)
{
    if (clsid == CLSID_FilterGraph)
        return static_cast<IGraphBuilder*>(new FilterGraph);
    if (clsid == CLSID_CaptureGraphBuilder2)
        return static_cast<ICaptureGraphBuilder2*>(new CaptureGraphBuilder);
    if (clsid == CLSID_SampleGrabber)
        return static_cast<IBaseFilter*>(new SampleGrabberFilter);
    if (clsid == CLSID_NullRenderer)
        return static_cast<IBaseFilter*>(new NullRendererFilter);
    return nullptr;
}

IBaseFilter* NewSourceFilter(VideoInputDeviceRef pDevice)
{
    return new SourceFilter(std::move(pDevice));
}

int LiveMediaSampleCount()
{
    return g_nLiveSamples;
}
} // namespace Win32
