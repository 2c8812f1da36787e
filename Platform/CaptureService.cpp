/*
 * Runs video capture: devices are listed, one is opened as an input, and a session pulls frames
 * from it for its outputs. The session's capture thread fetches frames and calls DeliverFrame,
 * which scales a frame if asked and posts it to a dispatch queue, where the delegate receives it.
 * Delegate, settings and output list are copied under a mutex and used after it is released. An
 * input must be added before startRunning, and the thread is joined before the source is stopped.
 */
#include "Platform/CaptureService.h"

#include "Platform/DemoCamera.h"
#include "Platform/V4L2Capture.h"

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace Platform
{
const char* const AVMediaTypeVideo = "vide";
const char* const AVMediaTypeAudio = "soun";
const char* const AVCaptureSessionPresetMedium = "AVCaptureSessionPresetMedium";

namespace
{
std::mutex g_listerMutex;
CaptureDeviceLister g_fnLister;

constexpr int kMediumWidth = 640;
constexpr int kMediumHeight = 480;
// How long the capture thread waits for a frame before it looks at its
// running flag again.
constexpr int kFrameWaitMs = 100;
} // namespace

ImageBuffer::ImageBuffer(int nWidth, int nHeight, int nBytesPerRow, bool bAllocate)
    : m_nWidth(nWidth), m_nHeight(nHeight), m_nBytesPerRow(nBytesPerRow)
{
    // The size is stride times height, so padded rows fit: 2560 by 480 gives 1228800 bytes.
    // Without allocation GetBaseAddress returns null even when locked.
    if (bAllocate && nHeight > 0 && nBytesPerRow > 0)
        m_vecData.resize(static_cast<size_t>(nBytesPerRow) * static_cast<size_t>(nHeight));
}

unsigned char* ImageBuffer::GetBaseAddress()
{
    if (m_nLockCount <= 0 || m_vecData.empty())
        return nullptr;
    return m_vecData.data();
}

std::vector<CaptureDeviceRef> CaptureDevice::devicesWithMediaType(const char* pMediaType)
{
    if (!pMediaType || std::strcmp(pMediaType, AVMediaTypeVideo) != 0)
        return {};
    CaptureDeviceLister fnLister;
    {
        // Copied under the lock and called after it, so a slow lister holds up nobody and may
        // itself call SetCaptureDeviceLister without deadlock.
        std::lock_guard<std::mutex> lock(g_listerMutex);
        fnLister = g_fnLister;
    }
    return fnLister ? fnLister() : SystemCaptureDevices();
}

// An empty function brings back the system's own list.
void SetCaptureDeviceLister(CaptureDeviceLister fnLister)
{
    std::lock_guard<std::mutex> lock(g_listerMutex);
    g_fnLister = std::move(fnLister);
}

std::vector<CaptureDeviceRef> SystemCaptureDevices()
{
    std::vector<CaptureDeviceRef> vecDevices = V4L2CaptureDevices();
    if (DemoCameraEnabled())
        vecDevices.push_back(CreateDemoCameraDevice());
    return vecDevices;
}

// Opens the source at once, so a device that cannot be opened yields null here and not at
// startRunning. pError is written on failure only.
std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(const CaptureDeviceRef& pDevice,
                                                                              std::string* pError)
{
    if (!pDevice)
    {
        if (pError)
            *pError = "no device";
        return nullptr;
    }
    std::string strError;
    std::unique_ptr<FrameSource> pSource = pDevice->OpenSource(&strError);
    if (!pSource)
    {
        if (pError)
            *pError = strError.empty() ? std::string("the device cannot be opened") : strError;
        return nullptr;
    }
    std::shared_ptr<CaptureDeviceInput> pInput(new CaptureDeviceInput);
    pInput->m_pDevice = pDevice;
    pInput->m_pSource = std::move(pSource);
    return pInput;
}

CaptureVideoDataOutput::CaptureVideoDataOutput()
    : m_pPending(std::make_shared<std::atomic<int>>(0))
{
}

CaptureVideoDataOutput::~CaptureVideoDataOutput()
{
    // The flush is skipped when the current queue has the same label, because a delivery would
    // then wait for itself to finish.
    DispatchQueueRef pQueue;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pQueue = m_pQueue;
    }
    // Queued deliveries name this output; they must have run before it goes.
    if (pQueue && DispatchQueue::CurrentLabel() != pQueue->Label())
        pQueue->Flush();
}

void CaptureVideoDataOutput::setSampleBufferDelegate(
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> pDelegate, DispatchQueueRef pQueue)
{
    // Both change together, so DeliverFrame cannot pair a new delegate with an old queue.
    // Deliveries already queued keep the delegate they were made with.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pDelegate = std::move(pDelegate);
    m_pQueue = std::move(pQueue);
}

void CaptureVideoDataOutput::setVideoSettings(const VideoSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
}

VideoSettings CaptureVideoDataOutput::videoSettings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void CaptureVideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool bDiscard)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDiscardLate = bDiscard;
}

bool CaptureVideoDataOutput::alwaysDiscardsLateVideoFrames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDiscardLate;
}

void CaptureVideoDataOutput::DeliverFrame(const ImageBufferRef& pImage)
{
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> pDelegate;
    DispatchQueueRef pQueue;
    VideoSettings settings;
    bool bDiscardLate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pDelegate = m_pDelegate;
        pQueue = m_pQueue;
        settings = m_settings;
        bDiscardLate = m_bDiscardLate;
    }
    if (!pDelegate || !pQueue || !pImage)
        return;
    // A frame is late while an earlier one is still queued or inside the delegate; dropping it
    // keeps the queue from growing behind a slow delegate.
    if (bDiscardLate && m_pPending->load() > 0)
    {
        ++m_nDropped;
        return;
    }

    ImageBufferRef pDelivered = pImage;
    // Scaling needs both sizes set and does not keep proportions: 1280 by 720 with settings of 640
    // by 480 is squeezed to 640 by 480. Otherwise the same buffer is passed on, shared with the
    // other outputs.
    if (settings.nWidth > 0 && settings.nHeight > 0 &&
        (pImage->GetWidth() != settings.nWidth || pImage->GetHeight() != settings.nHeight))
    {
        pDelivered = ScaleImageBuffer(pImage, settings.nWidth, settings.nHeight);
        if (!pDelivered)
            return;
    }

    // Counted before posting, since the task may run and count down at once. The task shares
    // ownership of counter, delegate and image but has a plain pointer to this output, which is
    // why the destructor flushes.
    ++*m_pPending;
    std::shared_ptr<std::atomic<int>> pPending = m_pPending;
    CaptureConnection* pConnection = &m_connection;
    pQueue->Async([this, pDelegate, pPending, pDelivered, pConnection] {
        pDelegate->captureOutput(this, SampleBuffer(pDelivered), pConnection);
        --*pPending;
    });
}

CaptureSession::~CaptureSession()
{
    stopRunning();
}

void CaptureSession::setSessionPreset(const char* pPreset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes effect at the next startRunning; a null name becomes empty and leaves the size to the
    // device.
    m_strPreset = pPreset ? pPreset : "";
}

bool CaptureSession::canAddInput(const CaptureDeviceInputRef& pInput) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return pInput && !m_pInput;  // one input per session
}

void CaptureSession::addInput(const CaptureDeviceInputRef& pInput)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pInput && !m_pInput && !m_bRunning)
        m_pInput = pInput;
}

void CaptureSession::removeInput(const CaptureDeviceInputRef& pInput)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bRunning && m_pInput == pInput)
        m_pInput.reset();
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& pOutput)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pOutput)
        m_vecOutputs.push_back(pOutput);
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& pOutput)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_vecOutputs.begin(); it != m_vecOutputs.end(); ++it)
    {
        if (*it == pOutput)
        {
            m_vecOutputs.erase(it);
            break;
        }
    }
}

void CaptureSession::startRunning()
{
    if (m_bRunning)
        return;
    // A loop that ended by itself leaves a finished but still joinable thread, and assigning a new
    // one over it would terminate the program.
    JoinAndStopSource();  // after a device that went away
    CaptureDeviceInputRef pInput;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pInput = m_pInput;
    }
    if (!pInput || !pInput->Source() || pInput->Source()->Lost())
        return;
    // Only the medium preset is used; every other one keeps the device's choice.
    const bool bMedium = m_strPreset == AVCaptureSessionPresetMedium;
    if (!pInput->Source()->Start(bMedium ? kMediumWidth : 0, bMedium ? kMediumHeight : 0))
        return;
    m_bSourceStarted = true;
    // Must be set before the thread starts, or CaptureLoop could see false and end at once.
    m_bRunning = true;
    m_thread = std::thread(&CaptureSession::CaptureLoop, this);
}

// The flag is cleared first so that the loop ends after its current pass; a second call finds
// nothing to join or stop. Must not be called on the capture thread, which cannot join itself.
void CaptureSession::stopRunning()
{
    m_bRunning = false;
    JoinAndStopSource();
}

void CaptureSession::JoinAndStopSource()
{
    CaptureDeviceInputRef pInput;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pInput = m_pInput;
    }
    if (m_thread.joinable())
    {
        // Interrupt is called while the thread may still be in NextFrame; Stop comes after the
        // join, so it does not run during a fetch.
        if (pInput && pInput->Source())
            pInput->Source()->Interrupt();
        m_thread.join();
    }
    if (m_bSourceStarted && pInput && pInput->Source())
        pInput->Source()->Stop();
    m_bSourceStarted = false;
}

void CaptureSession::CaptureLoop()
{
    CaptureDeviceInputRef pInput;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pInput = m_pInput;
    }
    while (m_bRunning)
    {
        ImageBufferRef pImage = pInput->Source()->NextFrame(kFrameWaitMs);
        // Tested before the image, so a frame returned together with the loss is not delivered.
        // The source is stopped later, by JoinAndStopSource at the next start or stop.
        if (pInput->Source()->Lost())
        {
            // The device went away: the session stops, as it does when a
            // camera is unplugged.
            m_bRunning = false;
            break;
        }
        if (!pImage || !m_bRunning)
            continue;
        std::vector<std::shared_ptr<CaptureOutput>> vecOutputs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The copy lets outputs be added or removed during a delivery; one removed meanwhile
            // may still get this frame.
            vecOutputs = m_vecOutputs;
        }
        for (const std::shared_ptr<CaptureOutput>& pOutput : vecOutputs)
            pOutput->DeliverFrame(pImage);
    }
}

// Returns a new buffer and leaves the source unchanged. Both sides are BGRA at four bytes a pixel,
// so a target row of 640 pixels takes 2560 bytes.
ImageBufferRef ScaleImageBuffer(const ImageBufferRef& pImage, int nWidth, int nHeight)
{
    if (!pImage || nWidth <= 0 || nHeight <= 0 || pImage->GetWidth() <= 0 || pImage->GetHeight() <= 0 ||
        !pImage->Data())
        return nullptr;
    SwsContext* pContext = sws_getContext(pImage->GetWidth(), pImage->GetHeight(), AV_PIX_FMT_BGRA, nWidth,
                                          nHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!pContext)
        return nullptr;
    auto pScaled = std::make_shared<ImageBuffer>(nWidth, nHeight, nWidth * 4);
    const uint8_t* pSrc[1] = {pImage->Data()};
    const int nSrcStride[1] = {pImage->GetBytesPerRow()};
    uint8_t* pDst[1] = {pScaled->Data()};
    const int nDstStride[1] = {nWidth * 4};
    const int nRows = sws_scale(pContext, pSrc, nSrcStride, 0, pImage->GetHeight(), pDst, nDstStride);
    sws_freeContext(pContext);
    // sws_scale returns the number of rows written; anything but the full height counts as
    // failure.
    return nRows == nHeight ? pScaled : nullptr;
}
} // namespace Platform
