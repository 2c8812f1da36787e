#include "Camera/CaptureDelegate.h"

#include <climits>
#include <cstring>

CaptureDelegate::CaptureDelegate() = default;

CaptureDelegate::~CaptureDelegate()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pCurrentBuffer.reset();
}

void CaptureDelegate::captureOutput(Platform::CaptureOutput*, const Platform::SampleBuffer& sampleBuffer,
                                    Platform::CaptureConnection*)
{
    Platform::ImageBufferRef pImage = sampleBuffer.GetImageBuffer();
    if (!pImage)
        return;
    Platform::ImageBufferRef pPrevious;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pPrevious.swap(m_pCurrentBuffer);
        m_pCurrentBuffer = pImage;
        ++m_nFrameCount;
    }
    m_notifier.Notify();
    // pPrevious lets go of the old frame here, outside the lock.
}

int CaptureDelegate::read_frame(unsigned char* pBuffer, int* pnBufSize, int* pnWidth, int* pnHeight)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_pCurrentBuffer)
        return 1;

    const int nWidth = m_pCurrentBuffer->GetWidth();
    const int nHeight = m_pCurrentBuffer->GetHeight();
    const int nBytesPerRow = m_pCurrentBuffer->GetBytesPerRow();
    // A buffer whose rows cannot hold its pixels, or too large to address,
    // is not read.
    if (nWidth <= 0 || nHeight <= 0 || nWidth > INT_MAX / 4 || nBytesPerRow < nWidth * 4 ||
        nBytesPerRow > INT_MAX / nHeight)
        return -1;
    const int nSize = nBytesPerRow * nHeight;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nSize = nSize;

    if (*pnBufSize < nSize)
    {
        *pnBufSize = nSize;
        return -2;
    }

    m_pCurrentBuffer->LockBaseAddress();
    const unsigned char* pBase = m_pCurrentBuffer->GetBaseAddress();
    if (!pBase)
    {
        m_pCurrentBuffer->UnlockBaseAddress();
        return -1;
    }
    const int nRowBytes = nWidth * 4;
    if (nBytesPerRow == nRowBytes)
    {
        std::memcpy(pBuffer, pBase, static_cast<size_t>(nSize));
    }
    else
    {
        // Rows padded by the capture side are packed to width * 4 bytes,
        // the layout every frame consumer expects.
        for (int y = 0; y < nHeight; ++y)
            std::memcpy(pBuffer + static_cast<size_t>(y) * nRowBytes,
                        pBase + static_cast<size_t>(y) * nBytesPerRow, static_cast<size_t>(nRowBytes));
    }
    m_pCurrentBuffer->UnlockBaseAddress();
    *pnWidth = nWidth;
    *pnHeight = nHeight;
    return 0;
}
