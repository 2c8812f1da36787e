#pragma once

// Test double of the capture service: devices whose identity, availability
// and frames a test decides. Install them with ScopedCaptureDevices.

#include "Platform/CaptureService.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Platform
{
class FakeCaptureDevice : public CaptureDevice
{
public:
    FakeCaptureDevice(std::string strUniqueID, std::string strName, std::string strModelID);

    std::string uniqueID() const override { return m_strUniqueID; }
    std::string localizedName() const override { return m_strName; }
    std::string modelID() const override { return m_strModelID; }
    bool isInUseByAnotherApplication() const override { return m_bInUse; }
    std::unique_ptr<FrameSource> OpenSource(std::string* pError) override;

    void SetInUse(bool bInUse) { m_bInUse = bInUse; }
    // A non-empty text makes opening fail with it.
    void SetOpenError(const std::string& strError) { m_strOpenError = strError; }
    void SetStartFails(bool bFails) { m_bStartFails = bFails; }

    // Frames the running source hands out, in order.
    void PushFrame(const ImageBufferRef& pImage);
    int OpenCount() const { return m_nOpenCount; }
    bool IsStreaming() const { return m_pState->bStreaming; }
    // Pushed frames not yet taken by the capture thread.
    int QueuedFrames() const;

    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable cv;
        std::deque<ImageBufferRef> queFrames;
        bool bStreaming = false;
        bool bStartFails = false;
    };

private:
    std::string m_strUniqueID;
    std::string m_strName;
    std::string m_strModelID;
    bool m_bInUse = false;
    std::string m_strOpenError;
    bool m_bStartFails = false;
    int m_nOpenCount = 0;
    std::shared_ptr<State> m_pState;
};
using FakeCaptureDeviceRef = std::shared_ptr<FakeCaptureDevice>;

// Makes devicesWithMediaType list exactly these devices for its lifetime.
class ScopedCaptureDevices
{
public:
    explicit ScopedCaptureDevices(std::vector<CaptureDeviceRef> vecDevices);
    ~ScopedCaptureDevices();
    void Set(std::vector<CaptureDeviceRef> vecDevices);

private:
    std::shared_ptr<std::vector<CaptureDeviceRef>> m_pDevices;
    std::shared_ptr<std::mutex> m_pMutex;
};

// A BGRA test picture: pixel (x, y) is blue x & 0xFF, green y & 0xFF, red
// nSeed, alpha 255; bytes past a row's pixels hold 0xEE.
ImageBufferRef MakeTestImage(int nWidth, int nHeight, int nBytesPerRow, unsigned char nSeed);
} // namespace Platform
