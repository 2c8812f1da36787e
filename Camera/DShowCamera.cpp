/*
 * Captures Motion-JPEG through a DirectShow graph of source filter, sample grabber and null
 * renderer, and drives the camera's controls. The streaming thread puts samples into two slots
 * under m_mutexSamples; GetFrame decodes the current one on the caller's thread, and ReleaseFrame
 * moves on to the newer one. Open decides once how controls travel: through the vendor's property
 * set if the camera answers it, otherwise through StandardCameraControls. A non-null m_pStandard
 * marks the second case, and the control methods branch on it. An object serves one Open; Release
 * ends it.
 */
#include "Camera/DShowCamera.h"

#include "Camera/StandardControls.h"
#include "ControlCodes.h"

#include <QtGlobal>

#include <algorithm>

using namespace Win32;

// {A917C75D-4119-11DA-AE0E-000D56AC7B4C}
const GUID DShowCamera::kVendorPropertySet = {0xA917C75D, 0x4119, 0x11DA,
                                              {0xAE, 0x0E, 0x00, 0x0D, 0x56, 0xAC, 0x7B, 0x4C}};

namespace
{
// The writes that follow a command byte, each only after the one before it worked.
constexpr unsigned char kCommandTail[4][4] = {
    {0x20, 0x38, 0xB4, 0x02},
    {0x20, 0x40, 0xB4, 0x00},
    {0x20, 0x41, 0xB4, 0x00},
    {0x20, 0x44, 0xB4, 0x01},
};

// Returns the first output pin that reports the capture category, or null. The caller owns the
// returned reference.
IPin* FindCapturePin(IBaseFilter* pFilter)
{
    IEnumPins* pEnum = nullptr;
    if (FAILED(pFilter->EnumPins(&pEnum)) || !pEnum)
        return nullptr;
    IPin* pFound = nullptr;
    IPin* pPin = nullptr;
    while (!pFound && pEnum->Next(1, &pPin, nullptr) == S_OK)
    {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pPin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
        {
            IKsPropertySet* pProps = nullptr;
            if (SUCCEEDED(pPin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&pProps))))
            {
                // A pin counts only if a whole GUID came back; a shorter answer would leave part
                // of category at zero and is not compared.
                GUID category{};
                DWORD cbReturned = 0;
                if (SUCCEEDED(pProps->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                          sizeof(category), &cbReturned)) &&
                    cbReturned == sizeof(category) && category == PIN_CATEGORY_CAPTURE)
                {
                    pFound = pPin;
                    // The loop releases each pin it was given, the match included, so the result
                    // needs a reference of its own.
                    pFound->AddRef();
                }
                pProps->Release();
            }
        }
        pPin->Release();
        pPin = nullptr;
    }
    pEnum->Release();
    return pFound;
}

// Asks the capture pin for Motion-JPEG at its current size and rate; a
// refusal is left to the grabber's connection to find out.
void RequestMjpeg(IPin* pPin)
{
    IAMStreamConfig* pConfig = nullptr;
    if (FAILED(pPin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&pConfig))))
        return;
    AM_MEDIA_TYPE* pType = nullptr;
    if (SUCCEEDED(pConfig->GetFormat(&pType)) && pType)
    {
        // Only the subtype is replaced, so the format block with size and rate goes back as it
        // came. GetFormat allocated the type, hence DeleteMediaType whether or not SetFormat
        // agreed.
        pType->subtype = MEDIASUBTYPE_MJPG;
        pConfig->SetFormat(pType);
        DeleteMediaType(pType);
    }
    pConfig->Release();
}
// The standard controls through IAMCameraControl and IAMVideoProcAmp of the
// source filter. There is no continuous zoom on this path: a held zoom
// steps the absolute one.
class DShowStandardAccess final : public IStdControlAccess
{
public:
    // A filter may offer both interfaces, one or none. A missing one stays null, and Range, Get
    // and Set then answer E_NOINTERFACE, so its controls show up as unavailable instead of failing
    // the camera.
    explicit DShowStandardAccess(IBaseFilter* pFilter)
    {
        if (FAILED(pFilter->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(&m_pCamera))))
            m_pCamera = nullptr;
        if (FAILED(pFilter->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&m_pProcAmp))))
            m_pProcAmp = nullptr;
    }

    bool GetRange(StdAxis eAxis, StdRange* pRange) override
    {
        // An axis that cannot be set by hand counts as absent. Both interfaces use the same bit
        // values for manual and automatic, so the CameraControl flags serve for brightness and
        // white balance too. A reported step of 0 becomes 1, so that callers can step or divide by
        // it.
        LONG nMin = 0, nMax = 0, nStep = 0, nDefault = 0, nCaps = 0;
        if (FAILED(Range(eAxis == StdAxis::Brightness, Property(eAxis), &nMin, &nMax, &nStep, &nDefault, &nCaps)) ||
            !(nCaps & CameraControl_Flags_Manual))
            return false;
        *pRange = {nMin, nMax, std::max<long>(1, nStep), nDefault};
        return true;
    }

    bool GetValue(StdAxis eAxis, long* pnValue) override
    {
        LONG nValue = 0, nFlags = 0;
        if (FAILED(Get(eAxis == StdAxis::Brightness, Property(eAxis), &nValue, &nFlags)))
            return false;
        *pnValue = nValue;
        return true;
    }

    StdResult SetValue(StdAxis eAxis, long nValue) override
    {
        // The manual flag takes the property out of its automatic mode.
        return Result(Set(eAxis == StdAxis::Brightness, Property(eAxis), static_cast<LONG>(nValue),
                          CameraControl_Flags_Manual));
    }

    bool HasAuto(StdAuto eAuto) override
    {
        LONG nMin = 0, nMax = 0, nStep = 0, nDefault = 0, nCaps = 0;
        return SUCCEEDED(Range(eAuto == StdAuto::WhiteBalance, AutoProperty(eAuto), &nMin, &nMax, &nStep, &nDefault,
                               &nCaps)) &&
               (nCaps & CameraControl_Flags_Auto);
    }

    bool GetAuto(StdAuto eAuto, bool* pbOn) override
    {
        LONG nValue = 0, nFlags = 0;
        if (FAILED(Get(eAuto == StdAuto::WhiteBalance, AutoProperty(eAuto), &nValue, &nFlags)))
            return false;
        *pbOn = (nFlags & CameraControl_Flags_Auto) != 0;
        return true;
    }

    StdResult SetAuto(StdAuto eAuto, bool bOn) override
    {
        // Set takes value and mode together, so the current value is read first and written back.
        // Switching automatic focus off at a reported 120 therefore asks for manual focus at 120,
        // not for a jump to some other position.
        const bool bProcAmp = eAuto == StdAuto::WhiteBalance;
        LONG nValue = 0, nFlags = 0;
        const HRESULT hr = Get(bProcAmp, AutoProperty(eAuto), &nValue, &nFlags);
        if (FAILED(hr))
            return Result(hr);
        return Result(Set(bProcAmp, AutoProperty(eAuto), nValue,
                          bOn ? CameraControl_Flags_Auto : CameraControl_Flags_Manual));
    }

    bool GetZoomSpeed(long*) override { return false; }
    StdResult SetZoomSpeed(long) override { return StdResult::Failed; }

    void Release() override
    {
        // Gives back what the constructor queried. The object deletes itself, so it has to come
        // from new and must not be touched afterwards.
        SafeRelease(&m_pCamera);
        SafeRelease(&m_pProcAmp);
        delete this;
    }

private:
    // Whatever is neither zoom nor focus becomes brightness. The number means something only
    // together with the bProcAmp flag passed beside it, since the two interfaces number their
    // properties independently and the values overlap. A new axis needs a change here and in the
    // flag's condition.
    static LONG Property(StdAxis eAxis)
    {
        return eAxis == StdAxis::Zoom ? CameraControl_Zoom : eAxis == StdAxis::Focus ? CameraControl_Focus
                                                                                     : VideoProcAmp_Brightness;
    }
    static LONG AutoProperty(StdAuto eAuto)
    {
        return eAuto == StdAuto::Focus ? CameraControl_Focus : eAuto == StdAuto::Exposure ? CameraControl_Exposure
                                                                                           : VideoProcAmp_WhiteBalance;
    }
    // E_INVALIDARG is taken as a value outside the range; other errors, E_NOINTERFACE among them,
    // are plain failures.
    static StdResult Result(HRESULT hr)
    {
        return SUCCEEDED(hr) ? StdResult::Done : hr == E_INVALIDARG ? StdResult::OutOfRange : StdResult::Failed;
    }
    HRESULT Range(bool bProcAmp, LONG nProperty, LONG* pMin, LONG* pMax, LONG* pStep, LONG* pDefault, LONG* pCaps)
    {
        if (bProcAmp)
            return m_pProcAmp ? m_pProcAmp->GetRange(nProperty, pMin, pMax, pStep, pDefault, pCaps) : E_NOINTERFACE;
        return m_pCamera ? m_pCamera->GetRange(nProperty, pMin, pMax, pStep, pDefault, pCaps) : E_NOINTERFACE;
    }
    HRESULT Get(bool bProcAmp, LONG nProperty, LONG* pValue, LONG* pFlags)
    {
        if (bProcAmp)
            return m_pProcAmp ? m_pProcAmp->Get(nProperty, pValue, pFlags) : E_NOINTERFACE;
        return m_pCamera ? m_pCamera->Get(nProperty, pValue, pFlags) : E_NOINTERFACE;
    }
    HRESULT Set(bool bProcAmp, LONG nProperty, LONG nValue, LONG nFlags)
    {
        if (bProcAmp)
            return m_pProcAmp ? m_pProcAmp->Set(nProperty, nValue, nFlags) : E_NOINTERFACE;
        return m_pCamera ? m_pCamera->Set(nProperty, nValue, nFlags) : E_NOINTERFACE;
    }

    IAMCameraControl* m_pCamera = nullptr;
    IAMVideoProcAmp* m_pProcAmp = nullptr;
};
} // namespace

// Counts no reference: the callback is a member of the camera and lives exactly as long. TearDown
// unregisters it from the grabber before the camera goes.
HRESULT DShowCamera::GrabberCallback::QueryInterface(const IID& iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (iid == IID_ISampleGrabberCB || iid == IID_IUnknown)
    {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT DShowCamera::GrabberCallback::SampleCB(double, IMediaSample* pSample)
{
    return m_pCamera->OnSample(pSample);
}

// Not used, because Open registers the callback with method 0, which selects SampleCB.
HRESULT DShowCamera::GrabberCallback::BufferCB(double, BYTE*, LONG)
{
    return E_NOTIMPL;
}

DShowCamera::DShowCamera()
    : m_pDecoder(new MjpegDecoder), m_callback(this)
{
    // Remembered because only a successful CoInitialize may be balanced by CoUninitialize.
    // S_FALSE, COM already initialized on this thread, counts as success and needs the balance as
    // well.
    m_bComInitialized = SUCCEEDED(CoInitialize(nullptr));
}

DShowCamera::~DShowCamera()
{
    TearDown();
}

// A failure returns at once and leaves what was built so far in the members, where TearDown
// releases it on destruction. As m_pSourceFilter is then already set, a second Open on the same
// object is refused; a new attempt needs a new camera.
bool DShowCamera::Open(IBaseFilter* pSourceFilter, int)
{
    if (m_pSourceFilter || !pSourceFilter)
        return false;
    m_pSourceFilter = pSourceFilter;
    // The camera holds its own reference; the caller keeps and releases the one it passed.
    m_pSourceFilter->AddRef();

    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraph))))
        return false;
    if (FAILED(m_pGraph->AddFilter(m_pSourceFilter, u"Source Filter")))
        return false;

    IPin* pCapturePin = FindCapturePin(m_pSourceFilter);
    if (!pCapturePin)
        return false;
    // Has to happen before RenderStream below connects the pin, as the connection settles the
    // format.
    RequestMjpeg(pCapturePin);
    pCapturePin->Release();

    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&m_pCaptureBuilder))) ||
        FAILED(m_pCaptureBuilder->SetFiltergraph(m_pGraph)))
        return false;
    // Serves as a probe: the source must have a capture stream of one of the two major types. The
    // interface itself is released unused.
    IAMStreamConfig* pConfig = nullptr;
    HRESULT hr = m_pCaptureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, m_pSourceFilter,
                                                  IID_IAMStreamConfig, reinterpret_cast<void**>(&pConfig));
    if (FAILED(hr))
        hr = m_pCaptureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pSourceFilter,
                                              IID_IAMStreamConfig, reinterpret_cast<void**>(&pConfig));
    if (FAILED(hr) || !pConfig)
        return false;
    pConfig->Release();

    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&m_pGrabberFilter))) ||
        FAILED(m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_pSampleGrabber))))
        return false;
    // Set before the grabber is connected, so that it accepts nothing but Motion-JPEG. A source
    // that cannot deliver it fails in RenderStream here, rather than later in the decoder.
    AM_MEDIA_TYPE mediaType{};
    mediaType.majortype = MEDIATYPE_Video;
    mediaType.subtype = MEDIASUBTYPE_MJPG;
    mediaType.formattype = FORMAT_VideoInfo;
    if (FAILED(m_pSampleGrabber->SetMediaType(&mediaType)) ||
        FAILED(m_pGraph->AddFilter(m_pGrabberFilter, u"Grabber Filter")))
        return false;

    // Ends the graph and discards the samples. Without a renderer given, RenderStream would pick
    // the default one, which shows a video window.
    if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&m_pNullRenderer))) ||
        FAILED(m_pGraph->AddFilter(m_pNullRenderer, u"NULL Render")))
        return false;

    // Tried in this order until one connects. A source that has only a preview stream fails the
    // first two and is taken by the third.
    const struct
    {
        const GUID* pCategory;
        const GUID* pType;
    } arrRoutes[] = {
        {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved},
        {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video},
        {&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video},
    };
    bool bConnected = false;
    for (const auto& route : arrRoutes)
    {
        if (SUCCEEDED(m_pCaptureBuilder->RenderStream(route.pCategory, route.pType, m_pSourceFilter,
                                                      m_pGrabberFilter, m_pNullRenderer)))
        {
            bConnected = true;
            break;
        }
    }
    if (!bConnected)
        return false;

    // No reference clock: samples are handed on as they arrive.
    IMediaFilter* pMediaFilter = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pMediaFilter))))
    {
        pMediaFilter->SetSyncSource(nullptr);
        pMediaFilter->Release();
    }

    // The grabber need not keep a copy of its own, since OnSample holds the samples themselves,
    // and it must not stop the graph after the first one.
    m_pSampleGrabber->SetBufferSamples(0);
    m_pSampleGrabber->SetOneShot(0);
    m_pSampleGrabber->SetCallback(&m_callback, 0);

    // Where the source reports that its device went away.
    if (FAILED(m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent))))
        m_pMediaEvent = nullptr;

    // A graph that does not run delivers nothing: that is a failed opening.
    if (FAILED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl))) ||
        FAILED(m_pMediaControl->Run()))
        return false;
    // Set only once the graph runs, so IsOpened and CanControl answer false for a partly built
    // camera.
    m_bRunning = true;
    // The probe needs the source filter and is made once; m_pStandard then stays as it is until
    // TearDown.
    if (!HasVendorUnit())
        m_pStandard = new StandardCameraControls(new DShowStandardAccess(m_pSourceFilter));
    // The result is ignored: a camera that refuses its automatic modes is still open.
    Auto();
    return true;
}

// Runs on the streaming thread. It keeps a reference instead of copying the data, and with two
// slots it holds back at most two samples from the source's buffer pool.
HRESULT DShowCamera::OnSample(IMediaSample* pSample)
{
    if (!pSample)
        return E_POINTER;
    {
    std::lock_guard<std::mutex> lock(m_mutexSamples);
    // The first sample goes to slot 0 and becomes current. The second goes to slot 1; a third
    // arriving before ReleaseFrame replaces it there, as slot 0 is still current. The reader's
    // sample is thus left alone while the waiting one is always the newest.
    const int nSlot = m_nCurrentIndex == -1 ? 0 : 1 - m_nCurrentIndex;
    if (m_pSamples[nSlot])
        m_pSamples[nSlot]->Release();
    m_pSamples[nSlot] = pSample;
    pSample->AddRef();
    if (m_nCurrentIndex == -1)
        m_nCurrentIndex = 0;
    // Serials start at 1, which leaves 0 free to mean that nothing is decoded. Replaced samples
    // have been counted too.
    m_arrSerial[nSlot] = ++m_nSampleCount;
    }
    // Called after the lock is gone, so a listener that asks for a frame or the sequence at once
    // does not block on m_mutexSamples.
    m_notifier.Notify();
    return S_OK;
}

// The caller must hold m_mutexSamples. With slot 0 current and a sample in slot 1, slot 0 is
// released and emptied and slot 1 becomes current. With nothing newer the current sample stays, so
// the last picture remains available.
bool DShowCamera::AdvanceLocked()
{
    const int nOther = 1 - m_nCurrentIndex;
    // The sign is tested first: before any sample the index is -1 and nOther would be 2, past the
    // end of the slots.
    if (m_nCurrentIndex < 0 || !m_pSamples[nOther])
        return false;
    m_pSamples[m_nCurrentIndex]->Release();
    m_pSamples[m_nCurrentIndex] = nullptr;
    m_nCurrentIndex = nOther;
    return true;
}

bool DShowCamera::GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight)
{
    if (!ppBuffer || !pnSize || !pnWidth || !pnHeight || !m_pDecoder)
        return false;
    IMediaSample* pSample = nullptr;
    uint64_t nSerial = 0;
    {
        // The index is written by the streaming thread until the first sample.
        std::lock_guard<std::mutex> lock(m_mutexSamples);
        if (m_nCurrentIndex == -1)
            return false;
        // Taken under the lock but decoded outside it, so that a slow decode does not hold up the
        // streaming thread. OnSample writes only to the other slot, so the reference behind
        // pSample stays in place.
        pSample = m_pSamples[m_nCurrentIndex];
        nSerial = m_arrSerial[m_nCurrentIndex];
    }
    // The same sample gives the same picture: the decoder's output still holds it.
    if (nSerial == m_nDecodedSerial && m_pDecoded)
    {
        *ppBuffer = m_pDecoded;
        *pnSize = m_nDecodedSize;
        *pnWidth = m_nDecodedWidth;
        *pnHeight = m_nDecodedHeight;
        return true;
    }
    // Cleared before the decoder runs. If decoding fails, the 0 matches no serial and the earlier
    // picture is not handed out as this sample's.
    m_nDecodedSerial = 0;
    // Only ReleaseFrame, on this thread, replaces the current sample.
    BYTE* pData = nullptr;
    // The bytes really filled, not the buffer's size: compressed pictures differ in length.
    const LONG nLength = pSample->GetActualDataLength();
    unsigned char* pBuffer = nullptr;
    int nSize = 0, nWidth = 0, nHeight = 0;
    if (SUCCEEDED(pSample->GetPointer(&pData)) && pData && nLength > 0 &&
        m_pDecoder->Decode(pData, nLength, &pBuffer, &nSize, &nWidth, &nHeight))
    {
        m_nDecodedSerial = nSerial;
        m_pDecoded = pBuffer;
        m_nDecodedSize = nSize;
        m_nDecodedWidth = nWidth;
        m_nDecodedHeight = nHeight;
        *ppBuffer = pBuffer;
        *pnSize = nSize;
        *pnWidth = nWidth;
        *pnHeight = nHeight;
        return true;
    }
    // No ReleaseFrame follows a failed GetFrame: move on to a newer sample
    // here, or a broken one would be decoded again for ever.
    std::lock_guard<std::mutex> lock(m_mutexSamples);
    // Without a newer sample this changes nothing, and the next GetFrame tries the same one again.
    AdvanceLocked();
    return false;
}

void DShowCamera::ReleaseFrame()
{
    std::lock_guard<std::mutex> lock(m_mutexSamples);
    AdvanceLocked();
}

bool DShowCamera::IsOpened()
{
    // Events are looked at here, on the GUI thread that polls the camera.
    long nCode = 0;
    LONG_PTR nParam1 = 0, nParam2 = 0;
    // The timeout of 0 makes this a poll: it empties the queue and never waits. Every event
    // fetched has to go through FreeEventParams.
    while (m_bRunning && m_pMediaEvent && m_pMediaEvent->GetEvent(&nCode, &nParam1, &nParam2, 0) == S_OK)
    {
        // A second parameter of 0 means the device was removed, 1 that it is available again.
        // Nothing sets m_bRunning back, so a device that returns needs a new camera object.
        if (nCode == EC_DEVICE_LOST && nParam2 == 0)
            m_bRunning = false;
        m_pMediaEvent->FreeEventParams(nCode, nParam1, nParam2);
    }
    return m_bRunning;
}

// Counts samples received, not pictures shown: a rise from 10 to 13 means three arrived, even if
// only the last can still be read.
uint64_t DShowCamera::GetFrameSequence()
{
    std::lock_guard<std::mutex> lock(m_mutexSamples);
    return m_nSampleCount;
}

void DShowCamera::Release()
{
    delete this;
}

// Also cleans up after an Open that failed halfway. The order matters: stop the graph, detach the
// callback, release the interfaces, then the samples and the decoder, and leave COM last.
void DShowCamera::TearDown()
{
    m_bRunning = false;
    delete m_pStandard;  // holds the source filter's control interfaces
    m_pStandard = nullptr;
    // Stopping returns once no sample callback runs any more.
    if (m_pMediaControl)
        m_pMediaControl->Stop();
    if (m_pSampleGrabber)
        m_pSampleGrabber->SetCallback(nullptr, 0);
    SafeRelease(&m_pMediaControl);
    SafeRelease(&m_pMediaEvent);
    SafeRelease(&m_pSampleGrabber);
    SafeRelease(&m_pCaptureBuilder);
    SafeRelease(&m_pGraph);
    SafeRelease(&m_pNullRenderer);
    SafeRelease(&m_pGrabberFilter);
    SafeRelease(&m_pSourceFilter);
    {
        std::lock_guard<std::mutex> lock(m_mutexSamples);
        SafeRelease(&m_pSamples[0]);
        SafeRelease(&m_pSamples[1]);
        m_nCurrentIndex = -1;
    }
    delete m_pDecoder;
    m_pDecoder = nullptr;
    // It pointed into the decoder's output, which has just gone.
    m_pDecoded = nullptr;
    m_nDecodedSerial = 0;
    if (m_bComInitialized)
    {
        // Comes after every release above, since interface pointers must not be used once COM is
        // shut down on the thread.
        CoUninitialize();
        m_bComInitialized = false;
    }
}

// Looks for the first device-specific node in the filter's topology. Finding none is not an error:
// the id stays 0 and the property request that follows decides. False means that the topology
// could not be read.
bool DShowCamera::FindVendorNode(DWORD* pdwNodeId)
{
    IKsTopologyInfo* pTopology = nullptr;
    if (FAILED(m_pSourceFilter->QueryInterface(IID_IKsTopologyInfo, reinterpret_cast<void**>(&pTopology))))
        return false;
    DWORD dwNodes = 0;
    bool bNodesRead = SUCCEEDED(pTopology->get_NumNodes(&dwNodes));
    DWORD dwNodeId = 0;
    for (DWORD i = 0; bNodesRead && i < dwNodes; ++i)
    {
        GUID nodeType{};
        if (FAILED(pTopology->get_NodeType(i, &nodeType)))
        {
            bNodesRead = false;
            break;
        }
        if (nodeType == KSNODETYPE_DEV_SPECIFIC)
        {
            dwNodeId = i;
            break;
        }
    }
    pTopology->Release();
    *pdwNodeId = dwNodeId;
    return bNodesRead;
}

bool DShowCamera::HasVendorUnit()
{
    // A read of the vendor control: only the vendor's unit has that property.
    unsigned char arrBytes[4] = {0, 0, 0, 0};
    // Only success counts; the bytes read are dropped.
    return VendorProperty(KSPROPERTY_TYPE_GET, arrBytes);
}

bool DShowCamera::SendVendorWrite(const unsigned char arrData[4])
{
    // Copied because VendorProperty takes one writable buffer for both directions.
    unsigned char arrBytes[4] = {arrData[0], arrData[1], arrData[2], arrData[3]};
    return VendorProperty(KSPROPERTY_TYPE_SET, arrBytes);
}

// One 4-byte transfer, read or write depending on uFlags. The node is looked up anew for each
// request, so no id is kept between calls.
bool DShowCamera::VendorProperty(Win32::ULONG uFlags, unsigned char arrBytes[4])
{
    if (!m_pSourceFilter)
        return false;
    DWORD dwNodeId = 0;
    IKsControl* pControl = nullptr;
    if (!FindVendorNode(&dwNodeId) ||
        FAILED(m_pSourceFilter->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&pControl))))
        return false;
    KSP_NODE property{};
    property.Property.Set = kVendorPropertySet;
    property.Property.Id = kVendorPropertyId;
    // The topology flag addresses the request to the node in NodeId instead of the filter as a
    // whole.
    property.Property.Flags = uFlags | KSPROPERTY_TYPE_TOPOLOGY;
    property.NodeId = dwNodeId;
    ULONG nReturned = 0;
    // Passed as a pointer to the leading KSPROPERTY but with the size of the whole KSP_NODE, so
    // that the node id behind it is sent along.
    const bool bDone = SUCCEEDED(pControl->KsProperty(&property.Property, sizeof(property), arrBytes, 4, &nReturned));
    pControl->Release();
    return bDone;
}

bool DShowCamera::CanControl(int nCode)
{
    // Uses the state IsOpened last found; no events are looked at here.
    if (!m_bRunning)
        return false;
    if (m_pStandard)
        return m_pStandard->CanControl(nCode);
    return VendorUnitCanControl(nCode);
}

// A command is five writes. ZoomIn, for example, sends 20 46 B4 31 and then the four rows of
// kCommandTail. The first failure ends the sequence and leaves the rest unsent.
bool DShowCamera::SendCommand(unsigned char cCommand)
{
    const unsigned char arrFirst[4] = {0x20, 0x46, 0xB4, cCommand};
    if (!SendVendorWrite(arrFirst))
        return false;
    for (const auto& arrWrite : kCommandTail)
    {
        if (!SendVendorWrite(arrWrite))
            return false;
    }
    return true;
}

bool DShowCamera::Auto()
{
    if (m_pStandard)
        return m_pStandard->Auto();
    // On the vendor path true means that the command was issued, not that the unit took it; the
    // vendor commands below answer in the same way.
    SendCommand(0x35);
    SendCommand(0x36);
    return true;
}

bool DShowCamera::LedOn()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(0x48);
    return true;
}

bool DShowCamera::LedOff()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(0x49);
    return true;
}

bool DShowCamera::ZoomIn()
{
    if (m_pStandard)
        return m_pStandard->ZoomIn();
    SendCommand(0x31);
    return true;
}

bool DShowCamera::ZoomOut()
{
    if (m_pStandard)
        return m_pStandard->ZoomOut();
    SendCommand(0x32);
    return true;
}

bool DShowCamera::Brighten()
{
    if (m_pStandard)
        return m_pStandard->Brighten();
    SendCommand(0x41);
    return true;
}

bool DShowCamera::Darken()
{
    if (m_pStandard)
        return m_pStandard->Darken();
    SendCommand(0x40);
    return true;
}

bool DShowCamera::FocusFar()
{
    if (m_pStandard)
        return m_pStandard->FocusFar();
    SendCommand(0x33);
    return true;
}

bool DShowCamera::FocusNear()
{
    if (m_pStandard)
        return m_pStandard->FocusNear();
    SendCommand(0x34);
    return true;
}

bool DShowCamera::Rotate()
{
    // Neither control path has a command for this, and false tells the caller that nothing was
    // sent. Mirror, Freeze and Mosaic answer alike.
    return false;
}

bool DShowCamera::Mirror()
{
    return false;
}

bool DShowCamera::Negative()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    // Successive calls alternate between 0x37 and 0x38. The state is kept in this object and not
    // read from the camera.
    SendCommand(m_bNegativeToggle ? 0x38 : 0x37);
    m_bNegativeToggle = !m_bNegativeToggle;
    return true;
}

bool DShowCamera::BlackWhite()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    // The same byte on every call; unlike Negative, no state is kept here.
    SendCommand(0x50);
    return true;
}

bool DShowCamera::SpareControl()
{
    if (m_pStandard)
        return false;  // no standard control of that kind
    SendCommand(0x51);
    return true;
}

bool DShowCamera::Freeze()
{
    return false;
}

bool DShowCamera::Mosaic()
{
    return false;
}

bool DShowCamera::StopAdjust()
{
    if (m_pStandard)
        return m_pStandard->StopAdjust();
    // One byte for whichever adjustment came before, so nothing has to remember which one that
    // was.
    SendCommand(0x30);
    return true;
}
