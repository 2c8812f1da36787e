#include "Recorder/VideoEncoder.h"

#include "BuildConfig.h"

#include <QDebug>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace
{
constexpr int kVideoStreamId = 40;
constexpr int kAudioStreamId = 50;
constexpr int kRateControlBuffer = 31457280;  // bits
constexpr int kGopSeconds = 15;

int ProfileByName(const std::string& strName)
{
    struct Entry
    {
        const char* pName;
        int nProfile;
    };
    static const Entry kProfiles[] = {
        {"baseline", FF_PROFILE_H264_BASELINE}, {"main", FF_PROFILE_H264_MAIN},
        {"high", FF_PROFILE_H264_HIGH},         {"high10", FF_PROFILE_H264_HIGH_10},
        {"high422", FF_PROFILE_H264_HIGH_422},  {"high444", FF_PROFILE_H264_HIGH_444_PREDICTIVE},
    };
    for (const Entry& entry : kProfiles)
        if (strName == entry.pName)
            return entry.nProfile;
    return FF_PROFILE_H264_HIGH;
}

#ifdef PAVILUX_MAC
bool SupportsSampleFormat(const AVCodec* pCodec, AVSampleFormat eFormat)
{
    if (!pCodec->sample_fmts)
        return true;
    for (const AVSampleFormat* p = pCodec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (*p == eFormat)
            return true;
    return false;
}
#endif

AVSampleFormat ChooseSampleFormat(const AVCodec* pCodec)
{
#ifdef PAVILUX_MAC
    // The microphone's own format when the encoder takes it.
    if (SupportsSampleFormat(pCodec, AV_SAMPLE_FMT_S16))
        return AV_SAMPLE_FMT_S16;
#endif
    return pCodec->sample_fmts ? pCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
}
} // namespace

VideoEncoder::VideoEncoder(const char* pFileName, const char* pFormat, const char* pVersion)
{
    assert(pFileName != nullptr);
    assert(pFormat != nullptr);
    m_strFileName = pFileName ? pFileName : "";
    m_strFormatName = pFormat ? pFormat : "";

    // Codecs and formats register themselves in this FFmpeg; nothing to do.
    const AVOutputFormat* pOutputFormat = av_guess_format(m_strFormatName.c_str(), nullptr, nullptr);
    if (!pOutputFormat)
        pOutputFormat = av_guess_format("mpegts", nullptr, nullptr);
    avformat_alloc_output_context2(&m_pFormatContext, pOutputFormat, nullptr, m_strFileName.c_str());
    assert(m_pFormatContext && m_pFormatContext->oformat);
    if (!m_pFormatContext)
        return;

    // Always a local file: a folder name from the settings must not pick
    // another protocol ("tcp:", "http:", ...).
    const std::string strUrl = "file:" + m_strFileName;
    m_bFileOpen = !m_strFileName.empty()
                  && avio_open2(&m_pFormatContext->pb, strUrl.c_str(), AVIO_FLAG_READ_WRITE,
                                &m_pFormatContext->interrupt_callback, nullptr)
                         >= 0;

    av_dict_free(&m_pFormatContext->metadata);
    if (pVersion && *pVersion)
        av_dict_set(&m_pFormatContext->metadata, "service_name", (std::string("libencoder-") + pVersion).c_str(), 0);
    av_dict_set(&m_pFormatContext->metadata, "title", "", 0);
    av_dict_set(&m_pFormatContext->metadata, "service_provider", "Velto", 0);
    av_dict_set(&m_pFormatContext->metadata, "video_track_timescale", "20", 0);
}

VideoEncoder::~VideoEncoder()
{
    avcodec_free_context(&m_pVideoContext);
    avcodec_free_context(&m_pAudioContext);
    if (m_pFormatContext && m_bFileOpen)
        avio_closep(&m_pFormatContext->pb);
    avformat_free_context(m_pFormatContext);
    sws_freeContext(m_pScaler);
    swr_free(&m_pResampler);
    av_frame_free(&m_pVideoFrame);
    av_packet_free(&m_pVideoPacket);
    av_packet_free(&m_pAudioPacket);
}

bool VideoEncoder::IsFileOpen() const
{
    return m_bFileOpen;
}

std::string VideoEncoder::AudioEncoderName() const
{
    return m_pAudioContext ? m_pAudioContext->codec->name : "";
}

std::string VideoEncoder::VideoEncoderName() const
{
    return m_pVideoContext ? m_pVideoContext->codec->name : "";
}

bool VideoEncoder::InitAudioEncoder(const AudioEncoderParams& params, const char* pEncoder)
{
    assert(pEncoder != nullptr);
    if (!m_pFormatContext || m_pAudioContext || m_bHeaderWritten)
        return false;
    if (params.nSampleRate <= 0 || params.nChannels <= 0)
        return false;

    const AVCodec* pCodec = pEncoder ? avcodec_find_encoder_by_name(pEncoder) : nullptr;
    if (!pCodec)
        pCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!pCodec)
        return false;

    AVStream* pStream = avformat_new_stream(m_pFormatContext, nullptr);
    if (!pStream)
        return false;
    pStream->id = kWindowsBuild ? pStream->index : kAudioStreamId;

    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    if (!pContext)
        return false;
    pContext->bit_rate = params.nBitRate;
    av_channel_layout_default(&pContext->ch_layout, params.nChannels);
    pContext->sample_rate = params.nSampleRate;
    pContext->sample_fmt = ChooseSampleFormat(pCodec);
    pContext->time_base = AVRational{1, params.nSampleRate};
    pStream->time_base = pContext->time_base;
    // AAC-LC: its frame of 1024 samples per channel is exactly one
    // microphone buffer, so every buffer becomes one encoder frame.
#ifdef PAVILUX_MAC
    pContext->profile = FF_PROFILE_AAC_LOW;
#else
    pContext->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
#endif
    if (avcodec_open2(pContext, pCodec, nullptr) < 0)
    {
        avcodec_free_context(&pContext);
        return false;
    }
    if (avcodec_parameters_from_context(pStream->codecpar, pContext) < 0)
    {
        avcodec_free_context(&pContext);
        return false;
    }

    if (pContext->sample_fmt != AV_SAMPLE_FMT_S16)
    {
        if (swr_alloc_set_opts2(&m_pResampler, &pContext->ch_layout, pContext->sample_fmt, pContext->sample_rate,
                                &pContext->ch_layout, AV_SAMPLE_FMT_S16, pContext->sample_rate, 0, nullptr)
                < 0
            || swr_init(m_pResampler) < 0)
        {
            swr_free(&m_pResampler);
            avcodec_free_context(&pContext);
            return false;
        }
    }

    m_pAudioPacket = av_packet_alloc();
    m_pAudioStream = pStream;
    m_pAudioContext = pContext;
    // Bytes of one encoder frame as the microphone delivers it.
    m_nAudioFrameBytes = pContext->frame_size > 0
                             ? av_samples_get_buffer_size(nullptr, params.nChannels, pContext->frame_size,
                                                          AV_SAMPLE_FMT_S16, 1)
                             : 0;
    m_vAudioFrame.assign(std::max(m_nAudioFrameBytes, 0), 0);
    return true;
}

bool VideoEncoder::InitVideoEncoder(const VideoEncoderParams& params, const char* pEncoder)
{
    assert(pEncoder != nullptr);
    if (!m_pFormatContext || m_pVideoContext || m_bHeaderWritten)
        return false;
    if (params.nWidth <= 0 || params.nHeight <= 0 || params.nFrameRate <= 0)
        return false;

    const AVCodec* pCodec = pEncoder ? avcodec_find_encoder_by_name(pEncoder) : nullptr;
    if (!pCodec)
        pCodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!pCodec)
        return false;

    AVStream* pStream = avformat_new_stream(m_pFormatContext, nullptr);
    if (!pStream)
        return false;
    pStream->id = kVideoStreamId;

    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    if (!pContext)
        return false;
    const int nHardware = static_cast<int>(std::thread::hardware_concurrency());
    pContext->thread_count = std::max(1, std::min(nHardware > 0 ? nHardware : params.nThreadLimit, params.nThreadLimit));
    pContext->thread_type = FF_THREAD_FRAME;

    m_videoParams = params;

    if (m_strFormatName == "flv" || m_strFormatName == "mp4")
        pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const int64_t nBitRate = static_cast<int64_t>(params.nBitRate) * 1000;
    pContext->bit_rate = nBitRate;
    pContext->rc_max_rate = nBitRate;
    pContext->rc_min_rate = nBitRate;
    pContext->rc_buffer_size = kRateControlBuffer;

    pContext->width = params.nWidth;
    pContext->height = params.nHeight;
    pContext->pix_fmt = AV_PIX_FMT_YUV420P;
    pContext->time_base = AVRational{1, params.nFrameRate};
    pContext->framerate = AVRational{params.nFrameRate, 1};
    pStream->time_base = pContext->time_base;
    pContext->profile = ProfileByName(params.strProfile);

    pContext->keyint_min = 0;
    pContext->gop_size = params.nFrameRate * kGopSeconds;
    pContext->qmin = 10;
    pContext->qmax = 25;

    if (pContext->priv_data)
    {
        av_opt_set(pContext->priv_data, "rc-lookahead", "100", 0);
        av_opt_set(pContext->priv_data, "preset", "superfast", 0);
        av_opt_set(pContext->priv_data, "tune", "zerolatency", 0);
    }

    if (avcodec_open2(pContext, pCodec, nullptr) < 0
        || avcodec_parameters_from_context(pStream->codecpar, pContext) < 0)
    {
        avcodec_free_context(&pContext);
        return false;
    }
    // The converted picture lives in a reference-counted frame of its own, so
    // the encoder takes it without a copy.
    av_frame_free(&m_pVideoFrame);
    m_pVideoFrame = av_frame_alloc();
    m_pVideoPacket = av_packet_alloc();
    if (!m_pVideoFrame || !m_pVideoPacket)
    {
        avcodec_free_context(&pContext);
        return false;
    }
    m_pVideoFrame->format = AV_PIX_FMT_YUV420P;
    m_pVideoFrame->width = params.nWidth;
    m_pVideoFrame->height = params.nHeight;
    if (av_frame_get_buffer(m_pVideoFrame, 0) < 0)
    {
        avcodec_free_context(&pContext);
        return false;
    }
    m_pVideoStream = pStream;
    m_pVideoContext = pContext;
    return true;
}

bool VideoEncoder::WriteHeader()
{
    // Never a header into nothing: without a file the recording cannot start.
    if (!m_bFileOpen || m_bHeaderWritten || m_bClosed || !m_pVideoContext)
        return false;
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (avformat_write_header(m_pFormatContext, nullptr) < 0)
        return false;
    m_bHeaderWritten = true;
    return true;
}

void VideoEncoder::SendAndWrite(AVCodecContext* pContext, AVStream* pStream, AVFrame* pFrame, AVPacket* pPacket)
{
    if (avcodec_send_frame(pContext, pFrame) < 0)
        return;
    while (avcodec_receive_packet(pContext, pPacket) >= 0)
    {
        pPacket->stream_index = pStream->index;
        av_packet_rescale_ts(pPacket, pContext->time_base, pStream->time_base);
        std::lock_guard<std::mutex> lock(m_writeMutex);
        av_interleaved_write_frame(m_pFormatContext, pPacket);  // takes the packet's data
        av_packet_unref(pPacket);
    }
}

void VideoEncoder::EncodeVideo(const unsigned char* pPixels, int nWidth, int nHeight)
{
    if (!m_pVideoContext || !m_bHeaderWritten || m_bClosed || !pPixels || nWidth <= 0 || nHeight <= 0)
        return;
    const int nOutWidth = m_videoParams.nWidth;
    const int nOutHeight = m_videoParams.nHeight;

    m_pScaler = sws_getCachedContext(m_pScaler, nWidth, nHeight, AV_PIX_FMT_BGR0, nOutWidth, nOutHeight,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_pScaler)
        return;

    uint8_t* pSource[4] = {};
    int nSourceStride[4] = {};
    if (av_image_fill_arrays(pSource, nSourceStride, pPixels, AV_PIX_FMT_BGR0, nWidth, nHeight, 1) < 0)
        return;

    // Normally the encoder has let go of the last picture already; if it
    // still holds it, a fresh buffer is taken instead.
    if (av_frame_make_writable(m_pVideoFrame) < 0)
        return;
    sws_scale(m_pScaler, pSource, nSourceStride, 0, nHeight, m_pVideoFrame->data, m_pVideoFrame->linesize);
    m_pVideoFrame->pts = m_nPictureCount++;
    SendAndWrite(m_pVideoContext, m_pVideoStream, m_pVideoFrame, m_pVideoPacket);
}

void VideoEncoder::EncodeAudio(const unsigned char* pData, int nLength)
{
    if (!m_pAudioContext || !m_bHeaderWritten || m_bClosed || !pData || m_nAudioFrameBytes <= 0
        || nLength != m_nAudioFrameBytes)
        return;
    std::memcpy(m_vAudioFrame.data(), pData, nLength);

    AVFrame* pFrame = av_frame_alloc();
    if (!pFrame)
        return;
    pFrame->nb_samples = m_pAudioContext->frame_size;
    pFrame->format = m_pAudioContext->sample_fmt;
    pFrame->sample_rate = m_pAudioContext->sample_rate;
    av_channel_layout_copy(&pFrame->ch_layout, &m_pAudioContext->ch_layout);
    bool bReady = av_frame_get_buffer(pFrame, 0) >= 0;
    if (bReady)
    {
        const uint8_t* pInput[1] = {m_vAudioFrame.data()};
        if (m_pResampler)
            bReady = swr_convert(m_pResampler, pFrame->data, pFrame->nb_samples, pInput, pFrame->nb_samples)
                     == pFrame->nb_samples;
        else
            std::memcpy(pFrame->data[0], m_vAudioFrame.data(), nLength);
    }
    if (bReady)
    {
        pFrame->pts = m_nSampleCount;
        m_nSampleCount += m_pAudioContext->frame_size;
        SendAndWrite(m_pAudioContext, m_pAudioStream, pFrame, m_pAudioPacket);
    }
    av_frame_free(&pFrame);
}

void VideoEncoder::Close()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    if (m_bHeaderWritten)
    {
        // Both encoders hold delayed frames: let them out before the trailer.
        if (m_pAudioContext)
            SendAndWrite(m_pAudioContext, m_pAudioStream, nullptr, m_pAudioPacket);
        if (m_pVideoContext)
            SendAndWrite(m_pVideoContext, m_pVideoStream, nullptr, m_pVideoPacket);
        std::lock_guard<std::mutex> lock(m_writeMutex);
        av_write_trailer(m_pFormatContext);
    }
    if (m_bFileOpen)
    {
        avio_closep(&m_pFormatContext->pb);
        m_bFileOpen = false;
    }
}
