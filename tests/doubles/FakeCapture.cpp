/*
 * Plays a camera to the capture code: a test queues pictures on a device, and the source opened
 * from it hands them out in order. Device and sources share one State, whose mutex guards the
 * queue and the flags, so the test and a capture thread can work at the same time. A second part
 * replaces the system's device list for the life of a scope, and a helper paints pictures whose
 * pixels can be checked.
 */
#include "doubles/FakeCapture.h"

#include <chrono>
#include <cstring>

namespace Platform
{
namespace
{
class FakeSource : public FrameSource
{
public:
    explicit FakeSource(std::shared_ptr<FakeCaptureDevice::State> pState) : m_pState(std::move(pState)) {}
    ~FakeSource() override { Stop(); }

    bool Start(int, int) override
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        if (m_pState->bStartFails)
            return false;
        m_pState->bStreaming = true;
        return true;
    }

    ImageBufferRef NextFrame(int nTimeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_pState->mutex);
        m_pState->cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                              [this] { return !m_pState->queFrames.empty(); });
        // The flag is looked at after the wait, so a frame that arrives once Stop has run stays
        // queued for a later Start, also of another source of this device. Null means timeout or
        // not streaming.
        if (m_pState->queFrames.empty() || !m_pState->bStreaming)
            return nullptr;
        ImageBufferRef pImage = m_pState->queFrames.front();
        m_pState->queFrames.pop_front();
        return pImage;
    }

    void Stop() override
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->bStreaming = false;
    }

private:
    std::shared_ptr<FakeCaptureDevice::State> m_pState;
};
} // namespace

FakeCaptureDevice::FakeCaptureDevice(std::string strUniqueID, std::string strName, std::string strModelID)
    : m_strUniqueID(std::move(strUniqueID)), m_strName(std::move(strName)), m_strModelID(std::move(strModelID)),
      m_pState(std::make_shared<State>())
{
}

std::unique_ptr<FrameSource> FakeCaptureDevice::OpenSource(std::string* pError)
{
    if (!m_strOpenError.empty())
    {
        if (pError)
            *pError = m_strOpenError;
        return nullptr;
    }
    // Refused openings have returned above and are not counted.
    ++m_nOpenCount;
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        // Sources see the setting only through this copy, so a SetStartFails after opening has no
        // effect before the next OpenSource.
        m_pState->bStartFails = m_bStartFails;
    }
    return std::unique_ptr<FrameSource>(new FakeSource(m_pState));
}

void FakeCaptureDevice::PushFrame(const ImageBufferRef& pImage)
{
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->queFrames.push_back(pImage);
    }
    m_pState->cv.notify_all();
}

int FakeCaptureDevice::QueuedFrames() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return static_cast<int>(m_pState->queFrames.size());
}

ScopedCaptureDevices::ScopedCaptureDevices(std::vector<CaptureDeviceRef> vecDevices)
    : m_pDevices(std::make_shared<std::vector<CaptureDeviceRef>>(std::move(vecDevices))),
      m_pMutex(std::make_shared<std::mutex>())
{
    // The lister holds the list and its mutex themselves, not this object, so a copy of it that
    // outlives the scope still reads valid memory.
    auto pDevices = m_pDevices;
    auto pMutex = m_pMutex;
    SetCaptureDeviceLister([pDevices, pMutex] {
        std::lock_guard<std::mutex> lock(*pMutex);
        return *pDevices;
    });
}

ScopedCaptureDevices::~ScopedCaptureDevices()
{
    SetCaptureDeviceLister(nullptr);
}

void ScopedCaptureDevices::Set(std::vector<CaptureDeviceRef> vecDevices)
{
    std::lock_guard<std::mutex> lock(*m_pMutex);
    *m_pDevices = std::move(vecDevices);
}

ImageBufferRef MakeTestImage(int nWidth, int nHeight, int nBytesPerRow, unsigned char nSeed)
{
    auto pImage = std::make_shared<ImageBuffer>(nWidth, nHeight, nBytesPerRow);
    unsigned char* pData = pImage->Data();
    if (!pData)
        return pImage;
    // Paints the padding too, which the loop leaves alone: with 3 pixels in rows of 16 bytes,
    // bytes 12 to 15 keep 0xEE. nBytesPerRow must be at least nWidth * 4.
    std::memset(pData, 0xEE, static_cast<size_t>(nBytesPerRow) * nHeight);
    for (int y = 0; y < nHeight; ++y)
    {
        unsigned char* pRow = pData + static_cast<size_t>(y) * nBytesPerRow;
        for (int x = 0; x < nWidth; ++x)
        {
            pRow[x * 4 + 0] = static_cast<unsigned char>(x & 0xFF);
            pRow[x * 4 + 1] = static_cast<unsigned char>(y & 0xFF);
            pRow[x * 4 + 2] = nSeed;
            pRow[x * 4 + 3] = 0xFF;
        }
    }
    return pImage;
}
} // namespace Platform
