#pragma once

#include "ICameraNotify.h"
#include "Platform/CaptureService.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Receives the camera's frames on the capture queue and keeps the newest one;
// read_frame copies it out on the caller's thread. One lock guards the
// current buffer in both directions.
class CaptureDelegate : public Platform::CaptureVideoDataOutputSampleBufferDelegate
{
public:
    CaptureDelegate();            // init
    ~CaptureDelegate() override;  // dealloc

    void captureOutput(Platform::CaptureOutput* pOutput, const Platform::SampleBuffer& sampleBuffer,
                       Platform::CaptureConnection* pConnection) override;

    // Copies the newest frame into pBuffer, rows of width * 4 bytes.
    // 0: copied, width and height set. 1: no frame yet. -2: *pnBufSize is too
    // small; it is set to the size needed (bytes per row * height). -1: the
    // frame has no readable memory.
    int read_frame(unsigned char* pBuffer, int* pnBufSize, int* pnWidth, int* pnHeight);
    // Frames received so far.
    uint64_t FrameCount() const { return m_nFrameCount; }
    void SetFrameListener(IFrameListener* pListener) { m_notifier.Set(pListener); }

private:
    std::mutex m_lock;
    Platform::ImageBufferRef m_pCurrentBuffer;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nSize = 0;
    std::atomic<uint64_t> m_nFrameCount{0};
    FrameNotifier m_notifier;
};
