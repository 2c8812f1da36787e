#include "Camera/H264Decoder.h"

#include "BuildConfig.h"
#include "ICameraScaling.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace
{

// Picks the hardware format when the decoder offers it; otherwise (the
// device cannot take this stream) the first software format, so decoding
// goes on in software instead of failing.
enum AVPixelFormat ChooseFormat(AVCodecContext* pContext, const enum AVPixelFormat* pFormats)
{
    const int nHwFormat = pContext->opaque ? *static_cast<int*>(pContext->opaque) : AV_PIX_FMT_NONE;
    for (const enum AVPixelFormat* p = pFormats; *p != AV_PIX_FMT_NONE; ++p)
    {
        if (*p == nHwFormat)
            return *p;
    }
    for (const enum AVPixelFormat* p = pFormats; *p != AV_PIX_FMT_NONE; ++p)
    {
        const AVPixFmtDescriptor* pDesc = av_pix_fmt_desc_get(*p);
        if (pDesc && !(pDesc->flags & AV_PIX_FMT_FLAG_HWACCEL))
            return *p;
    }
    return AV_PIX_FMT_NONE;
}

// Whether this machine has a hardware decoding device at all: -1 not yet
// known, 0 none, 1 one could be opened. Probing every device type costs time
// and log lines, so a machine without any is probed once.
std::atomic<int> g_nHardwareProbe{-1};

// Bytes the scaler may write past the last row of a packed picture.
constexpr size_t kScalerSlack = 256;

// Where the next start code (00 00 01) begins at or after nFrom, or nLength.
int FindStartCode(const uint8_t* pData, int nFrom, int nLength)
{
    for (int i = nFrom; i + 2 < nLength; ++i)
    {
        if (pData[i + 2] > 1)
            i += 2;   // no start code can end at i + 2 or earlier
        else if (pData[i] == 0 && pData[i + 1] == 0 && pData[i + 2] == 1)
            return i;
    }
    return nLength;
}

} // namespace

H264Decoder::H264Decoder()
    : m_pCodec(nullptr), m_pCodecContext(nullptr), m_pParser(nullptr), m_pPacket(nullptr),
      m_pDecodedFrame(nullptr), m_pTransferFrame(nullptr), m_pNewestFrame(nullptr), m_pConvertedFrame(nullptr),
      m_bNewestPending(false),
      m_pSwsContext(nullptr), m_pHwDevice(nullptr),
      m_nHwPixelFormat(AV_PIX_FMT_NONE), m_nHwDeviceType(AV_HWDEVICE_TYPE_NONE), m_pInput(nullptr),
      m_uInputCapacity(0), m_pFrameBuffer(nullptr), m_nFrameSize(0), m_nWidth(0), m_nHeight(0), m_bRefused(false),
      m_nRefusedWidth(0), m_nRefusedHeight(0)
{
}

H264Decoder::~H264Decoder()
{
    Close();
    av_freep(&m_pInput);
    m_uInputCapacity = 0;
}

const char* H264Decoder::DecoderName() const
{
    if (!m_pHwDevice)
        return "software";
    const char* pName = av_hwdevice_get_type_name(AVHWDeviceType(m_nHwDeviceType));
    return pName ? pName : "hardware";
}

bool H264Decoder::Open(bool bHardware)
{
    if (m_pCodecContext || m_pParser || m_pPacket || m_pCodec)
        Close();
    m_bInterrupted = false;
    m_uConverted = 0;
    m_uDecoded = 0;

    m_pCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!m_pCodec)
        return false;

    if (bHardware)
    {
        if (g_nHardwareProbe == 0)
        {
            Close();
            return false;
        }
        // Only a device that can really be opened on this machine counts.
        for (int i = 0;; ++i)
        {
            const AVCodecHWConfig* pConfig = avcodec_get_hw_config(m_pCodec, i);
            if (!pConfig)
                break;
            if (!(pConfig->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
                continue;
            AVBufferRef* pDevice = nullptr;
            if (av_hwdevice_ctx_create(&pDevice, pConfig->device_type, nullptr, nullptr, 0) == 0)
            {
                m_pHwDevice = pDevice;
                m_nHwPixelFormat = pConfig->pix_fmt;
                m_nHwDeviceType = pConfig->device_type;
                break;
            }
        }
        g_nHardwareProbe = m_pHwDevice ? 1 : 0;
        if (!m_pHwDevice)
        {
            Close();
            return false;
        }
    }

    m_pCodecContext = avcodec_alloc_context3(m_pCodec);
    m_pParser = av_parser_init(m_pCodec->id);
    if (!m_pCodecContext || !m_pParser)
    {
        Close();
        return false;
    }
    // Decode cuts the input at picture boundaries itself: the parser must
    // not hold a piece back until the next one starts.
    m_pParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // A piece may end inside a picture: the picture is finished when its
    // last macroblock has been decoded, not at the end of every packet.
    m_pCodecContext->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    // FFmpeg's own check of every picture it sizes, behind the one on the
    // parameter sets in Decode.
    m_pCodecContext->max_pixels = kMaxPictureArea;
    // A picture cut into slices (phone encoders do so at 4K) is decoded on
    // several cores at once, so it is out sooner. No frame threads: each
    // holds a picture back.
    m_pCodecContext->thread_type = FF_THREAD_SLICE;
    m_pCodecContext->thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);

    if (m_pHwDevice)
    {
        m_pCodecContext->hw_device_ctx = av_buffer_ref(m_pHwDevice);
        m_pCodecContext->opaque = &m_nHwPixelFormat;
        m_pCodecContext->get_format = ChooseFormat;
    }

    if constexpr (kBuild.bSoftwareDecodeOnly)
    {
        m_pCodecContext->flags |= AV_CODEC_FLAG_QPEL;
        m_pCodecContext->width = 1920;
        m_pCodecContext->height = 1088;
    }
    else
    {
        m_pCodecContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }

    if (avcodec_open2(m_pCodecContext, m_pCodec, nullptr) < 0)
    {
        Close();
        return false;
    }
    if constexpr (kBuild.bSoftwareDecodeOnly)
    {
        // Read by the decoder at open only; kept for the same configuration.
        m_pCodecContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }

    m_pPacket = av_packet_alloc();
    m_pDecodedFrame = av_frame_alloc();
    m_pTransferFrame = av_frame_alloc();
    m_pNewestFrame = av_frame_alloc();
    m_pConvertedFrame = av_frame_alloc();
    m_bNewestPending = false;
    if (!m_pPacket || !m_pDecodedFrame || !m_pTransferFrame || !m_pNewestFrame || !m_pConvertedFrame)
    {
        Close();
        return false;
    }
    return true;
}

bool H264Decoder::Close()
{
    if (m_pCodecContext)
        avcodec_free_context(&m_pCodecContext);
    if (m_pParser)
    {
        av_parser_close(m_pParser);
        m_pParser = nullptr;
    }
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pDecodedFrame);
    av_frame_free(&m_pTransferFrame);
    av_frame_free(&m_pNewestFrame);
    av_frame_free(&m_pConvertedFrame);
    m_bNewestPending = false;
    if (m_pSwsContext)
    {
        sws_freeContext(m_pSwsContext);
        m_pSwsContext = nullptr;
    }
    av_buffer_unref(&m_pHwDevice);
    m_nHwPixelFormat = AV_PIX_FMT_NONE;
    m_nHwDeviceType = AV_HWDEVICE_TYPE_NONE;
    av_freep(&m_pFrameBuffer);
    m_nFrameSize = 0;
    m_nWidth = 0;
    m_nHeight = 0;
    m_nPictureWidth = 0;
    m_nPictureHeight = 0;
    m_bRefused = false;
    m_nRefusedWidth = 0;
    m_nRefusedHeight = 0;
    m_pCodec = nullptr;
    return true;
}

void H264Decoder::Refuse(int nWidth, int nHeight)
{
    m_bRefused = true;
    m_nRefusedWidth = nWidth;
    m_nRefusedHeight = nHeight;
}

int H264Decoder::Decode(const unsigned char* pData, int nLength, int* pnWidth, int* pnHeight)
{
    if (!m_pCodecContext || !m_pParser || !m_pPacket || !pData || nLength <= 0 || !pnWidth || !pnHeight
        || m_bRefused || m_bInterrupted)
        return 0;
    m_lastConvert = std::chrono::steady_clock::now();

    // FFmpeg's bit readers may look a few bytes past the end of their input;
    // a padded copy keeps them inside memory we own.
    av_fast_padded_malloc(&m_pInput, &m_uInputCapacity, size_t(nLength));
    if (!m_pInput)
        return 0;
    memcpy(m_pInput, pData, size_t(nLength));

    // Every parameter set is checked before any of the input reaches the
    // decoder, which would size its pictures from it.
    for (int nStart = FindStartCode(m_pInput, 0, nLength); nStart < nLength;)
    {
        const int nNal = nStart + 3;
        const int nNext = FindStartCode(m_pInput, nNal, nLength);
        int nWidth = 0;
        int nHeight = 0;
        if (nNal < nLength && (m_pInput[nNal] & 0x1F) == 7
            && ReadSpsPictureSize(m_pInput + nNal, nNext - nNal, &nWidth, &nHeight)
            && !IsPictureSizeAccepted(nWidth, nHeight))
        {
            Refuse(nWidth, nHeight);
            return 0;
        }
        nStart = nNext;
    }

    // Pieces end where a new picture begins.
    int nCount = 0;
    int nPieceStart = 0;
    bool bPieceHasSlice = false;
    for (int nStart = FindStartCode(m_pInput, 0, nLength); nStart < nLength && !m_bRefused && !m_bInterrupted;)
    {
        const int nNal = nStart + 3;
        const int nNext = FindStartCode(m_pInput, nNal, nLength);
        if (nNal < nLength)
        {
            const int nType = m_pInput[nNal] & 0x1F;
            const bool bSlice = nType == 1 || nType == 5;
            // first_mb_in_slice is the first exp-Golomb field: 0 is a single 1 bit.
            const bool bFirstSlice = bSlice && nNal + 1 < nNext && (m_pInput[nNal + 1] & 0x80);
            const bool bStartsUnit = bFirstSlice || (nType >= 6 && nType <= 9);
            if (bPieceHasSlice && bStartsUnit)
            {
                // A four-byte start code's zero byte belongs to the next piece.
                const int nCut = nStart > nPieceStart && m_pInput[nStart - 1] == 0 ? nStart - 1 : nStart;
                nCount += DecodePiece(m_pInput + nPieceStart, nCut - nPieceStart, pnWidth, pnHeight);
                nPieceStart = nCut;
                bPieceHasSlice = false;
            }
            bPieceHasSlice = bPieceHasSlice || bSlice;
        }
        nStart = nNext;
    }
    if (nPieceStart < nLength && !m_bRefused && !m_bInterrupted)
        nCount += DecodePiece(m_pInput + nPieceStart, nLength - nPieceStart, pnWidth, pnHeight);
    // The newest picture is the one that will be shown; one being closed
    // shows none.
    if (!m_bInterrupted)
        ConvertNewest(pnWidth, pnHeight);
    return nCount;
}

int H264Decoder::DecodePiece(const uint8_t* pData, int nLength, int* pnWidth, int* pnHeight)
{
    int nCount = 0;
    const uint8_t* pCursor = pData;
    int nRemaining = nLength;
    while (nRemaining > 0 && !m_bInterrupted)
    {
        uint8_t* pOut = nullptr;
        int nOutSize = 0;
        const int nUsed = av_parser_parse2(m_pParser, m_pCodecContext, &pOut, &nOutSize, pCursor, nRemaining,
                                           AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (nUsed < 0)
            break;
        pCursor += nUsed;
        nRemaining -= nUsed;
        if (nOutSize > 0)
        {
            // The parser has read the slice headers against the active
            // parameter set: the size the decoder is about to allocate for.
            if (m_pParser->coded_width > 0 && m_pParser->coded_height > 0
                && !IsPictureSizeAccepted(m_pParser->coded_width, m_pParser->coded_height))
            {
                Refuse(m_pParser->coded_width, m_pParser->coded_height);
                break;
            }
            m_pPacket->data = pOut;
            m_pPacket->size = nOutSize;
            nCount += DecodePacket(pnWidth, pnHeight);
            m_pPacket->data = nullptr;
            m_pPacket->size = 0;
        }
        else if (nUsed == 0)
        {
            break;
        }
    }
    return nCount;
}

int H264Decoder::DecodePacket(int* pnWidth, int* pnHeight)
{
    if (avcodec_send_packet(m_pCodecContext, m_pPacket) < 0)
        return 0;
    int nCount = 0;
    while (!m_bInterrupted && avcodec_receive_frame(m_pCodecContext, m_pDecodedFrame) == 0)
    {
        AVFrame* pFrame = m_pDecodedFrame;
        if (pFrame->width <= 0 || pFrame->height <= 0)
        {
            av_frame_unref(m_pDecodedFrame);
            continue;
        }
        if (!IsPictureSizeAccepted(pFrame->width, pFrame->height))
        {
            Refuse(pFrame->width, pFrame->height);
            av_frame_unref(m_pDecodedFrame);
            break;
        }
        if (m_pHwDevice && pFrame->format == m_nHwPixelFormat)
        {
            av_frame_unref(m_pTransferFrame);
            if (av_hwframe_transfer_data(m_pTransferFrame, pFrame, 0) < 0)
            {
                av_frame_unref(m_pDecodedFrame);
                continue;
            }
            pFrame = m_pTransferFrame;
        }
        KeepNewest(pFrame);
        ++m_uDecoded;
        av_frame_unref(m_pDecodedFrame);
        av_frame_unref(m_pTransferFrame);
        // Counts as decoded even when no buffer could be had for it.
        ++nCount;
        // A long input shows its progress now and then, not every picture;
        // the first picture since Open at once, as nothing is shown before it.
        if (m_fnPicture
            && (m_uConverted == 0
                || std::chrono::steady_clock::now() - m_lastConvert >= std::chrono::milliseconds(kConvertEveryMs)))
        {
            if (ConvertNewest(pnWidth, pnHeight) && m_nFrameSize > 0)
                m_fnPicture(*pnWidth, *pnHeight);
        }
    }
    return nCount;
}

void H264Decoder::KeepNewest(AVFrame* pFrame)
{
    av_frame_unref(m_pNewestFrame);
    av_frame_move_ref(m_pNewestFrame, pFrame);
    m_bNewestPending = true;
}

bool H264Decoder::ConvertNewest(int* pnWidth, int* pnHeight)
{
    if (!m_bNewestPending)
        return false;
    m_bNewestPending = false;
    m_lastConvert = std::chrono::steady_clock::now();
    const bool bConverted = ConvertFrame(m_pNewestFrame, pnWidth, pnHeight) > 0;
    // Kept as decoded: the full picture can be had again from it.
    av_frame_unref(m_pConvertedFrame);
    if (bConverted)
        av_frame_move_ref(m_pConvertedFrame, m_pNewestFrame);
    av_frame_unref(m_pNewestFrame);
    return bConverted;
}

int H264Decoder::ScalerFlags(int nSrcWidth, int nSrcHeight, int nDstWidth, int nDstHeight)
{
    const bool bSameSize = nSrcWidth == nDstWidth && nSrcHeight == nDstHeight;
    if (bSameSize)
        return SWS_BICUBIC | (nDstWidth % 8 != 0 ? SWS_ACCURATE_RND : 0);
    // Shrinking: every source pixel counts in proportion to the area it
    // covers, so thin lines and small print stay whole.
    return SWS_AREA;
}

void H264Decoder::SetShownArea(int nWidth, int nHeight, bool bTurned)
{
    if (nWidth <= 0 || nHeight <= 0)
        nWidth = nHeight = 0;
    nWidth = std::min(nWidth, 1 << 20);
    nHeight = std::min(nHeight, 1 << 20);
    m_uShownArea = uint64_t(nWidth) | uint64_t(nHeight) << 21 | uint64_t(bTurned ? 1 : 0) << 42;
}

int H264Decoder::ConvertFrame(AVFrame* pFrame, int* pnWidth, int* pnHeight)
{
    const int nWidth = pFrame->width;
    const int nHeight = pFrame->height;
    if (nWidth <= 0 || nHeight <= 0)
        return 0;
    if (!IsPictureSizeAccepted(nWidth, nHeight))
    {
        Refuse(nWidth, nHeight);
        return 0;
    }

    // Converted once, straight into the size it is shown at.
    const uint64_t uArea = m_uShownArea;
    int nOutWidth = nWidth;
    int nOutHeight = nHeight;
    ShownPictureSize(nWidth, nHeight, int(uArea & 0x1FFFFF), int((uArea >> 21) & 0x1FFFFF), (uArea >> 42) & 1,
                     &nOutWidth, &nOutHeight);

    if (!m_pFrameBuffer || nOutWidth != m_nWidth || nOutHeight != m_nHeight)
    {
        av_freep(&m_pFrameBuffer);
        m_nFrameSize = 0;
        m_nWidth = nOutWidth;
        m_nHeight = nOutHeight;
        const int nSize = av_image_get_buffer_size(AV_PIX_FMT_BGRA, nOutWidth, nOutHeight, 1);
        if (nSize > 0)
        {
            // The scaler's vector code may write a few pixels past the end of
            // a row whose width is not a multiple of 8 (shown sizes are any).
            m_pFrameBuffer = static_cast<unsigned char*>(av_malloc(size_t(nSize) + kScalerSlack));
            if (m_pFrameBuffer)
                m_nFrameSize = nSize;
        }
    }
    *pnWidth = nOutWidth;
    *pnHeight = nOutHeight;
    m_nPictureWidth = nWidth;
    m_nPictureHeight = nHeight;

    // Cached: a new context is made only when a size or the source format change.
    m_pSwsContext = sws_getCachedContext(m_pSwsContext, nWidth, nHeight, AVPixelFormat(pFrame->format), nOutWidth,
                                         nOutHeight, AV_PIX_FMT_BGRA,
                                         ScalerFlags(nWidth, nHeight, nOutWidth, nOutHeight), nullptr, nullptr, nullptr);
    if (m_pFrameBuffer && m_pSwsContext)
    {
        uint8_t* pDst[4] = {m_pFrameBuffer, nullptr, nullptr, nullptr};
        int nDstStride[4] = {nOutWidth * 4, 0, 0, 0};
        sws_scale(m_pSwsContext, pFrame->data, pFrame->linesize, 0, nHeight, pDst, nDstStride);
        ++m_uConverted;
    }
    return 1;
}
