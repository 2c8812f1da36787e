// The test camera's scene: four colour bars on top (red, green, blue,
// yellow), a page with dark text lines in the middle, and a grey band at the
// bottom in which a black square moves from left to right once a second.
// Motion-JPEG pictures are encoded once per size and position and reused.

#include "TestCam.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace testcam
{
namespace
{
// Plain ints and not bytes, so the weighted sums in ToYuv can grow past 255 and go negative on the
// way.
struct Rgb
{
    int r, g, b;
};

// The square's left edge in picture nPosition of the cycle.
int SquareLeft(int nWidth, int nHeight, int nPosition)
{
    const int nSide = nHeight / 8;
    // At 640x480 the side is 60 and the left edge runs from 0 to 580 in the last position, where
    // the square touches the right border.
    return nPosition * (nWidth - nSide) / (PictureMaker::kCycle - 1);
}

// The colour of one pixel, worked out from its place alone, so both encoders below draw the same
// scene at any size.
Rgb SceneColour(int x, int y, int nWidth, int nHeight, int nPosition)
{
    if (y < nHeight / 4)
    {
        static const Rgb arrBars[4] = {{200, 30, 30}, {30, 170, 60}, {40, 60, 200}, {230, 200, 40}};
        // At width 640, x = 320 gives index 2, the blue bar.
        return arrBars[std::min(3, x * 4 / nWidth)];
    }
    if (y < nHeight * 3 / 4)
    {
        const int nLine = nHeight / 16;
        const bool bText =
            x >= nWidth / 8 && x < nWidth * 7 / 8 && ((y + nLine / 2) % nLine) < std::max(2, nHeight / 80);
        return bText ? Rgb{40, 40, 40} : Rgb{232, 230, 220};
    }
    const int nSide = nHeight / 8;
    const int nLeft = SquareLeft(nWidth, nHeight, nPosition);
    const int nTop = nHeight * 7 / 8 - nSide / 2;
    if (x >= nLeft && x < nLeft + nSide && y >= nTop && y < nTop + nSide)
        return {0, 0, 0};
    return {110, 110, 110};
}

// BT.601; JPEG uses the full range, YUYV from a camera the limited one.
void ToYuv(const Rgb& c, bool bFullRange, int* pnY, int* pnU, int* pnV)
{
    // The weights are scaled by 256 and the 128 added before the shift rounds the result. White
    // gives Y 255 in the full range and 235 in the limited one, black 0 and 16.
    if (bFullRange)
    {
        *pnY = (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8;
        *pnU = ((-43 * c.r - 85 * c.g + 128 * c.b + 128) >> 8) + 128;
        *pnV = ((128 * c.r - 107 * c.g - 21 * c.b + 128) >> 8) + 128;
    }
    else
    {
        *pnY = ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
        *pnU = ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128;
        *pnV = ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128;
    }
    *pnY = std::clamp(*pnY, 0, 255);
    *pnU = std::clamp(*pnU, 0, 255);
    *pnV = std::clamp(*pnV, 0, 255);
}
} // namespace

// What has been made for one picture size. An empty vector means not made yet.
struct PictureMaker::Cache
{
    std::vector<std::vector<uint8_t>> vecJpeg;  // per position, made when first needed
    std::vector<uint8_t> vecYuyvBackground;     // the scene without the square
};

// Defined here, after Cache is complete, because destroying the map's unique_ptr<Cache> needs the
// full type.
PictureMaker::PictureMaker() = default;
PictureMaker::~PictureMaker() = default;

namespace
{
// Encodes one picture, with a fresh encoder each time. The result is empty if any step fails.
std::vector<uint8_t> EncodeJpeg(int nWidth, int nHeight, int nPosition)
{
    std::vector<uint8_t> vecOut;
    const AVCodec* pCodec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!pCodec)
        return vecOut;
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    AVFrame* pFrame = av_frame_alloc();
    AVPacket* pPacket = av_packet_alloc();
    if (pContext && pFrame && pPacket)
    {
        pContext->width = nWidth;
        pContext->height = nHeight;
        pContext->pix_fmt = AV_PIX_FMT_YUVJ420P;
        pContext->time_base = AVRational{1, 30};
        // Fixed quality in place of a target bit rate; the encoder then takes the value from
        // pFrame->quality.
        pContext->flags |= AV_CODEC_FLAG_QSCALE;
        pContext->color_range = AVCOL_RANGE_JPEG;
        pFrame->width = nWidth;
        pFrame->height = nHeight;
        pFrame->format = AV_PIX_FMT_YUVJ420P;
        pFrame->quality = FF_QP2LAMBDA * 3;
        if (avcodec_open2(pContext, pCodec, nullptr) == 0 && av_frame_get_buffer(pFrame, 0) == 0)
        {
            for (int y = 0; y < nHeight; ++y)
            {
                for (int x = 0; x < nWidth; ++x)
                {
                    int nY, nU, nV;
                    ToYuv(SceneColour(x, y, nWidth, nHeight, nPosition), true, &nY, &nU, &nV);
                    // linesize can be larger than the width because of padding, so rows are found
                    // through it.
                    pFrame->data[0][y * pFrame->linesize[0] + x] = static_cast<uint8_t>(nY);
                    // The format holds one U and one V for each block of 2x2 pixels; the top left
                    // pixel supplies them.
                    if ((x & 1) == 0 && (y & 1) == 0)
                    {
                        pFrame->data[1][(y / 2) * pFrame->linesize[1] + x / 2] = static_cast<uint8_t>(nU);
                        pFrame->data[2][(y / 2) * pFrame->linesize[2] + x / 2] = static_cast<uint8_t>(nV);
                    }
                }
            }
            if (avcodec_send_frame(pContext, pFrame) == 0 && avcodec_receive_packet(pContext, pPacket) == 0)
                vecOut.assign(pPacket->data, pPacket->data + pPacket->size);
        }
    }
    // Reached on failure too. These free functions accept pointers that were never allocated.
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
    avcodec_free_context(&pContext);
    return vecOut;
}

// Two neighbouring pixels share four bytes, each with its own Y and both with one U and V. x must
// be even: pixel 10 starts at byte 20.
void PutYuyv(uint8_t* pRow, int x, int nY0, int nY1, int nU, int nV)
{
    uint8_t* p = pRow + x * 2;
    p[0] = static_cast<uint8_t>(nY0);
    p[1] = static_cast<uint8_t>(nU);
    p[2] = static_cast<uint8_t>(nY1);
    p[3] = static_cast<uint8_t>(nV);
}
} // namespace

// Returns the number of bytes written to pDst, or 0 if the size or format is not supported, the
// buffer is too small or encoding failed.
size_t PictureMaker::Make(uint32_t uFourcc, int nWidth, int nHeight, uint64_t nFrame, uint8_t* pDst,
                          size_t nCapacity)
{
    if (nWidth <= 0 || nHeight <= 0 || (nWidth & 1))
        return 0;
    const int nPosition = static_cast<int>(nFrame % kCycle);
    // Held through the encoding as well, so two threads never fill the same cache entry at once.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<Cache>& pCache = m_mapCache[{nWidth, nHeight}];
    if (!pCache)
        pCache.reset(new Cache);
    if (uFourcc == V4L2_PIX_FMT_MJPEG)
    {
        if (pCache->vecJpeg.empty())
            pCache->vecJpeg.resize(kCycle);
        std::vector<uint8_t>& vecJpeg = pCache->vecJpeg[static_cast<size_t>(nPosition)];
        // A failed encoding leaves the entry empty, so the next request for this position tries
        // again.
        if (vecJpeg.empty())
            vecJpeg = EncodeJpeg(nWidth, nHeight, nPosition);
        if (vecJpeg.empty() || vecJpeg.size() > nCapacity)
            return 0;
        std::memcpy(pDst, vecJpeg.data(), vecJpeg.size());
        return vecJpeg.size();
    }
    if (uFourcc != V4L2_PIX_FMT_YUYV)
        return 0;
    const size_t nRow = static_cast<size_t>(nWidth) * 2;
    const size_t nSize = nRow * static_cast<size_t>(nHeight);
    if (nSize > nCapacity)
        return 0;
    if (pCache->vecYuyvBackground.empty())
    {
        // Position -1 puts the square outside the picture.
        pCache->vecYuyvBackground.resize(nSize);
        for (int y = 0; y < nHeight; ++y)
        {
            uint8_t* pRow = pCache->vecYuyvBackground.data() + static_cast<size_t>(y) * nRow;
            for (int x = 0; x < nWidth; x += 2)
            {
                int nY0, nY1, nU, nV, nU1, nV1;
                // At -kCycle the left edge lies more than nWidth - nSide left of the picture, so
                // at 640x480 no part of the square gets into the background.
                ToYuv(SceneColour(x, y, nWidth, nHeight, -kCycle), false, &nY0, &nU, &nV);
                ToYuv(SceneColour(x + 1, y, nWidth, nHeight, -kCycle), false, &nY1, &nU1, &nV1);
                PutYuyv(pRow, x, nY0, nY1, (nU + nU1) / 2, (nV + nV1) / 2);
            }
        }
    }
    std::memcpy(pDst, pCache->vecYuyvBackground.data(), nSize);
    const int nSide = nHeight / 8;
    // Rounded down to an even column, 19 to 18, because PutYuyv writes whole pixel pairs.
    const int nLeft = SquareLeft(nWidth, nHeight, nPosition) & ~1;
    const int nTop = nHeight * 7 / 8 - nSide / 2;
    int nY, nU, nV;
    ToYuv({0, 0, 0}, false, &nY, &nU, &nV);
    // Just the square is drawn over the copied background, which saves working out the whole scene
    // for each frame. The bounds keep the writes inside the picture.
    for (int y = std::max(0, nTop); y < std::min(nHeight, nTop + nSide); ++y)
        for (int x = std::max(0, nLeft); x + 1 < std::min(nWidth, nLeft + nSide); x += 2)
            PutYuyv(pDst + static_cast<size_t>(y) * nRow, x, nY, nY, nU, nV);
    return nSize;
}
} // namespace testcam
