/*
 * Turns one JPEG picture per call into BGRA pixels: libavcodec decodes it and libswscale converts
 * the result. The codec context, packet and frame are made once in the constructor; the scaler and
 * both buffers are kept between calls and replaced only when a picture no longer fits them. As
 * calls share this state and the output buffer, they must not overlap on one object, and the
 * pixels must be used or copied before the next Decode.
 */
#include "Camera/MjpegDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// The pointers start as null because ReleaseDecoder also cleans up after an OpenDecoder that
// failed halfway.
MjpegDecoder::MjpegDecoder()
    : m_bReady(false), m_pCodecContext(nullptr), m_pPacket(nullptr), m_pDecodedFrame(nullptr),
      m_pSwsContext(nullptr), m_nScalerWidth(0), m_nScalerHeight(0), m_nScalerFormat(AV_PIX_FMT_NONE),
      m_pInput(nullptr), m_uInputCapacity(0), m_pOutput(nullptr), m_nOutputCapacity(0)
{
    m_bReady = OpenDecoder();
    if (!m_bReady)
        ReleaseDecoder();
}

MjpegDecoder::~MjpegDecoder()
{
    ReleaseDecoder();
    av_freep(&m_pInput);
    av_freep(&m_pOutput);
    m_nOutputCapacity = 0;
}

bool MjpegDecoder::OpenDecoder()
{
    const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!pCodec)
        return false;
    m_pCodecContext = avcodec_alloc_context3(pCodec);
    if (!m_pCodecContext)
        return false;
    if (avcodec_open2(m_pCodecContext, pCodec, nullptr) < 0)
        return false;
    m_pPacket = av_packet_alloc();
    m_pDecodedFrame = av_frame_alloc();
    return m_pPacket && m_pDecodedFrame;
}

void MjpegDecoder::ReleaseDecoder()
{
    avcodec_free_context(&m_pCodecContext);
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pDecodedFrame);
    // sws_freeContext gets the pointer by value, so the field is cleared by hand; the three calls
    // above clear theirs themselves.
    if (m_pSwsContext)
    {
        sws_freeContext(m_pSwsContext);
        m_pSwsContext = nullptr;
    }
    m_bReady = false;
}

bool MjpegDecoder::Decode(const unsigned char* pData, int nLength, unsigned char** ppBuffer, int* pnBufferSize,
                          int* pnWidth, int* pnHeight)
{
    // Cleared before any check, so each early return below leaves the outputs empty.
    if (ppBuffer)
        *ppBuffer = nullptr;
    if (pnBufferSize)
        *pnBufferSize = 0;
    if (pnWidth)
        *pnWidth = 0;
    if (pnHeight)
        *pnHeight = 0;
    if (!m_bReady || !pData || nLength <= 0 || !ppBuffer || !pnBufferSize)
        return false;

    // The JPEG reader may look past the end of its input; give it padding.
    av_fast_padded_malloc(&m_pInput, &m_uInputCapacity, size_t(nLength));
    if (!m_pInput)
        return false;
    memcpy(m_pInput, pData, size_t(nLength));
    m_pPacket->data = m_pInput;
    m_pPacket->size = nLength;

    const int nSent = avcodec_send_packet(m_pCodecContext, m_pPacket);
    // The packet only borrows m_pInput. Dropping the pointer keeps it from referring to a buffer
    // that the next call may reallocate.
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (nSent < 0)
        return false;
    // One packet gives at most one picture; take it now so that nothing
    // is left behind for the next call.
    const int nReceived = avcodec_receive_frame(m_pCodecContext, m_pDecodedFrame);
    if (nReceived < 0)
        return false;

    const int nWidth = m_pDecodedFrame->width;
    const int nHeight = m_pDecodedFrame->height;
    if (nWidth <= 0 || nHeight <= 0)
    {
        av_frame_unref(m_pDecodedFrame);
        return false;
    }

    // A scaler is tied to one size and pixel format, so a stream of equal pictures reuses it and a
    // change rebuilds it.
    if (!m_pSwsContext || nWidth != m_nScalerWidth || nHeight != m_nScalerHeight
        || m_pDecodedFrame->format != m_nScalerFormat)
    {
        if (m_pSwsContext)
            sws_freeContext(m_pSwsContext);
        m_pSwsContext = sws_getContext(nWidth, nHeight, AVPixelFormat(m_pDecodedFrame->format), nWidth, nHeight,
                                       AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // Stored even when no scaler could be made; the null test above then forces a new try on
        // the next call.
        m_nScalerWidth = nWidth;
        m_nScalerHeight = nHeight;
        m_nScalerFormat = m_pDecodedFrame->format;
    }
    // Alignment 1 means rows without padding, matching the stride of nWidth * 4 below. Example:
    // 640 x 480 needs 640 * 480 * 4 = 1228800 bytes.
    const int nNeeded = av_image_get_buffer_size(AV_PIX_FMT_BGRA, nWidth, nHeight, 1);
    if (!m_pSwsContext || nNeeded <= 0)
    {
        av_frame_unref(m_pDecodedFrame);
        return false;
    }
    // The buffer only grows. After a 640 x 480 picture, one of 320 x 240 needs 307200 bytes but
    // keeps the buffer, and the reported size stays 1228800; callers must work out the picture's
    // bytes from width and height.
    if (m_nOutputCapacity < nNeeded)
    {
        // The old pixels are not needed, so the buffer is freed first. Zeroing the capacity keeps
        // it true to the null pointer if the allocation fails.
        av_freep(&m_pOutput);
        m_nOutputCapacity = 0;
        m_pOutput = static_cast<unsigned char*>(av_malloc(size_t(nNeeded)));
        if (!m_pOutput)
        {
            av_frame_unref(m_pDecodedFrame);
            return false;
        }
        m_nOutputCapacity = nNeeded;
    }

    // BGRA is a packed format: all four channels lie in the first plane, and the others stay
    // unused.
    uint8_t* pDst[4] = {m_pOutput, nullptr, nullptr, nullptr};
    int nDstStride[4] = {nWidth * 4, 0, 0, 0};
    sws_scale(m_pSwsContext, m_pDecodedFrame->data, m_pDecodedFrame->linesize, 0, nHeight, pDst, nDstStride);
    av_frame_unref(m_pDecodedFrame);

    *ppBuffer = m_pOutput;
    *pnBufferSize = m_nOutputCapacity;
    if (pnWidth)
        *pnWidth = nWidth;
    if (pnHeight)
        *pnHeight = nHeight;
    return true;
}
