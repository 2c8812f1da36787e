// Feeds arbitrary units through AndroidCamera's queue into FFmpeg's decoder,
// as the video channel hands them over, and checks the published picture.
//
// Input: one byte of flags (bit 0: decode after every unit, else only after
// the last, so that the queue limits come into play), then units, each a
// 16-bit big-endian length and that many bytes.

#include "Camera/AndroidCamera.h"

#include <QtGlobal>

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
void Silent(QtMsgType, const QMessageLogContext&, const QString&)
{
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const bool bInit = [] {
        qInstallMessageHandler(Silent);
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)bInit;
    if (nSize < 1)
        return 0;

    AndroidCamera* pCamera = new AndroidCamera();
    if (!pCamera->OpenWithoutLink())
        __builtin_trap();
    const bool bDecodeEach = pData[0] & 1;
    size_t nPos = 1;
    std::vector<unsigned char> unit;
    while (nPos < nSize)
    {
        size_t nLength = pData[nPos] << 8;
        if (nPos + 1 < nSize)
            nLength |= pData[nPos + 1];
        nPos += 2;
        if (nPos > nSize)
            nPos = nSize;
        if (nLength > nSize - nPos)
            nLength = nSize - nPos;
        // An exact copy, as the channel's buffer would hold it.
        unit.assign(pData + nPos, pData + nPos + nLength);
        nPos += nLength;
        pCamera->OnVideoData(unit.empty() ? nullptr : unit.data(), uint32_t(unit.size()));
        if (bDecodeEach)
            pCamera->DecodeNext();
    }
    while (pCamera->DecodeNext())
    {
    }

    if (pCamera->IsOpened() != (pCamera->GetStreamLoss() == AndroidCamera::StreamLoss::None))
        __builtin_trap();
    unsigned char* pBuffer = nullptr;
    int nFrameSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    if (pCamera->GetFrame(&pBuffer, &nFrameSize, &nWidth, &nHeight))
    {
        if (!IsPictureSizeAccepted(nWidth, nHeight) || int64_t(nWidth) * nHeight * 4 > nFrameSize)
            __builtin_trap();
        unsigned int uSum = 0;
        for (int i = 0; i < nFrameSize; i += 61)
            uSum += pBuffer[i];
        uSum += pBuffer[nFrameSize - 1];
        pCamera->ReleaseFrame();
        (void)uSum;
    }
    pCamera->Release();
    return 0;
}
