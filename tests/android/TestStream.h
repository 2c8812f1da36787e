#pragma once

// Makes H.264 test streams with FFmpeg's libx264: one access unit per
// vector entry, in byte-stream form (start codes), parameter sets in band.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace teststream
{

using Unit = std::vector<unsigned char>;

struct Colour
{
    int r, g, b;
};

// Vertical bands of these colours, left to right.
inline const std::vector<Colour>& Bands()
{
    static const std::vector<Colour> kBands = {{220, 30, 30}, {30, 200, 40}, {40, 40, 220}, {235, 235, 235}};
    return kBands;
}

// Fills a BGRA picture with the bands; nShift moves them so that pictures
// differ from one to the next.
inline void FillBands(std::vector<unsigned char>& bgra, int nWidth, int nHeight, int nShift = 0)
{
    bgra.resize(size_t(nWidth) * nHeight * 4);
    const auto& bands = Bands();
    for (int y = 0; y < nHeight; ++y)
    {
        unsigned char* pRow = bgra.data() + size_t(y) * nWidth * 4;
        for (int x = 0; x < nWidth; ++x)
        {
            const int nBand = (x * int(bands.size())) / nWidth;
            const Colour& c = bands[size_t(nBand)];
            const int nNoise = ((x + nShift) ^ y) & 7;   // a little texture for the encoder
            pRow[x * 4 + 0] = (unsigned char)std::min(255, c.b + nNoise);
            pRow[x * 4 + 1] = (unsigned char)std::min(255, c.g + nNoise);
            pRow[x * 4 + 2] = (unsigned char)std::min(255, c.r + nNoise);
            pRow[x * 4 + 3] = 255;
        }
    }
}

struct Options
{
    int nWidth = 320;
    int nHeight = 240;
    int nFrames = 10;
    int nFps = 30;
    int nGop = 30;
    const char* pProfile = "baseline";
    const char* pX264Params = nullptr;   // e.g. "cqm=jvt"
    const char* pPreset = "ultrafast";
    int nBitRate = 0;                    // 0: constant quality
};

// Encodes nFrames pictures; returns false when libx264 is missing.
inline bool Encode(const Options& options, std::vector<Unit>& units,
                   const std::function<void(std::vector<unsigned char>&, int)>& fnFill = nullptr)
{
    const AVCodec* pCodec = avcodec_find_encoder_by_name("libx264");
    if (!pCodec)
        return false;
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    pCtx->width = options.nWidth;
    pCtx->height = options.nHeight;
    pCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    pCtx->time_base = AVRational{1, options.nFps};
    pCtx->framerate = AVRational{options.nFps, 1};
    pCtx->gop_size = options.nGop;
    pCtx->max_b_frames = 0;
    pCtx->thread_count = 1;
    if (options.nBitRate > 0)
        pCtx->bit_rate = options.nBitRate;
    av_opt_set(pCtx->priv_data, "preset", options.pPreset, 0);
    av_opt_set(pCtx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(pCtx->priv_data, "profile", options.pProfile, 0);
    if (options.pX264Params)
        av_opt_set(pCtx->priv_data, "x264-params", options.pX264Params, 0);
    if (avcodec_open2(pCtx, pCodec, nullptr) < 0)
    {
        avcodec_free_context(&pCtx);
        return false;
    }
    AVFrame* pFrame = av_frame_alloc();
    pFrame->format = AV_PIX_FMT_YUV420P;
    pFrame->width = options.nWidth;
    pFrame->height = options.nHeight;
    av_frame_get_buffer(pFrame, 0);
    SwsContext* pSws = sws_getContext(options.nWidth, options.nHeight, AV_PIX_FMT_BGRA, options.nWidth,
                                      options.nHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVPacket* pPacket = av_packet_alloc();
    std::vector<unsigned char> bgra;

    auto drain = [&]() {
        while (avcodec_receive_packet(pCtx, pPacket) == 0)
        {
            units.emplace_back(pPacket->data, pPacket->data + pPacket->size);
            av_packet_unref(pPacket);
        }
    };
    for (int i = 0; i < options.nFrames; ++i)
    {
        if (fnFill)
            fnFill(bgra, i);
        else
            FillBands(bgra, options.nWidth, options.nHeight, i);
        av_frame_make_writable(pFrame);
        const uint8_t* pSrc[4] = {bgra.data(), nullptr, nullptr, nullptr};
        const int nSrcStride[4] = {options.nWidth * 4, 0, 0, 0};
        sws_scale(pSws, pSrc, nSrcStride, 0, options.nHeight, pFrame->data, pFrame->linesize);
        pFrame->pts = i;
        avcodec_send_frame(pCtx, pFrame);
        drain();
    }
    avcodec_send_frame(pCtx, nullptr);
    drain();

    av_packet_free(&pPacket);
    sws_freeContext(pSws);
    av_frame_free(&pFrame);
    avcodec_free_context(&pCtx);
    return true;
}

// The NAL units of an access unit, each without its start code.
inline std::vector<Unit> SplitNals(const Unit& unit)
{
    std::vector<Unit> nals;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < unit.size(); ++i)
    {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t n = 0; n < starts.size(); ++n)
    {
        size_t uEnd = n + 1 < starts.size() ? starts[n + 1] - 3 : unit.size();
        while (uEnd > starts[n] && unit[uEnd - 1] == 0)
            --uEnd;   // the zero byte of a four-byte start code
        nals.emplace_back(unit.begin() + long(starts[n]), unit.begin() + long(uEnd));
    }
    return nals;
}

// NAL units (without start codes) joined into one unit with four-byte start codes.
inline Unit JoinNals(const std::vector<Unit>& nals)
{
    Unit unit;
    for (const Unit& nal : nals)
    {
        unit.insert(unit.end(), {0, 0, 0, 1});
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    return unit;
}

inline bool IsSlice(const Unit& nal)
{
    return !nal.empty() && ((nal[0] & 0x1F) == 1 || (nal[0] & 0x1F) == 5);
}

// A stream of units that hold many pictures each: units[0] is the key
// picture with its parameter sets, every later unit nPerUnit pictures of a
// still scene (all-skip pictures of a few bytes). libx264's ultrafast preset
// numbers pictures modulo 16 (log2_max_frame_num 4, order type 2), so a run
// of 16 consecutive skip pictures can be repeated without a gap. Empty
// without libx264.
inline std::vector<Unit> ManyPictureUnits(int nWidth, int nHeight, int nPerUnit, int nUnits)
{
    std::vector<Unit> encoded;
    Options options;
    options.nWidth = nWidth;
    options.nHeight = nHeight;
    options.nFrames = 17;
    options.nGop = 1000;
    std::vector<unsigned char> still;
    FillBands(still, nWidth, nHeight);
    if (!Encode(options, encoded, [&](std::vector<unsigned char>& bgra, int) { bgra = still; }) || encoded.size() != 17)
        return {};
    std::vector<Unit> units{encoded[0]};
    size_t uNext = 1;
    for (int u = 0; u < nUnits; ++u)
    {
        Unit unit;
        for (int i = 0; i < nPerUnit; ++i)
        {
            unit.insert(unit.end(), encoded[uNext].begin(), encoded[uNext].end());
            uNext = uNext == 16 ? 1 : uNext + 1;
        }
        units.push_back(std::move(unit));
    }
    return units;
}

// Expected colour of band n, as BGRA bytes tolerate encoding loss.
inline bool Near(int nValue, int nExpected, int nTolerance)
{
    return nValue >= nExpected - nTolerance && nValue <= nExpected + nTolerance;
}

} // namespace teststream
