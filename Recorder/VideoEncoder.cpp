#include "Recorder/VideoEncoder.h"

#include "BuildConfig.h"
#include "Recorder/RecordingFile.h"

#include <QDebug>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace
{
// Room a packet takes in the file beyond its bytes: chunk header, padding,
// and a new OpenDML part's headers now and then.
constexpr int64_t kPacketOverhead = 1024;
// The sound's clock is corrected over this many samples at a time.
constexpr int kCompensationDistance = 48000;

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

bool SupportsSampleFormat(const AVCodec* pCodec, AVSampleFormat eFormat)
{
    if (!pCodec->sample_fmts)
        return true;
    for (const AVSampleFormat* p = pCodec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (*p == eFormat)
            return true;
    return false;
}

AVSampleFormat ChooseSampleFormat(const AVCodec* pCodec)
{
    // The microphone's own format when the encoder takes it.
    if (kBuild.bAacLowComplexity && SupportsSampleFormat(pCodec, AV_SAMPLE_FMT_S16))
        return AV_SAMPLE_FMT_S16;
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

    m_pFile = std::make_unique<RecordingFile>(m_strFileName);
    m_pFormatContext->pb = m_pFile->Io();
    m_bFileOpen = m_pFile->IsOpen();

    // The sound encoder's first packet starts before zero (its priming
    // samples). Shifting every stream to make up for it would move the
    // pictures by a whole picture interval in this container, whose video
    // time is the picture's place in the file.
    m_pFormatContext->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;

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
    CloseFile();
    if (m_pFormatContext)
        m_pFormatContext->pb = nullptr;
    avformat_free_context(m_pFormatContext);
    sws_freeContext(m_pScaler);
    swr_free(&m_pResampler);
    av_audio_fifo_free(m_pSoundFifo);
    av_frame_free(&m_pVideoFrame);
    av_packet_free(&m_pVideoPacket);
    av_packet_free(&m_pAudioPacket);
}

bool VideoEncoder::IsFileOpen() const
{
    return m_bFileOpen;
}

VideoEncoder::WriteFailure VideoEncoder::Failure() const
{
    return m_pFile ? m_pFile->GetFailure() : WriteFailure::None;
}

void VideoEncoder::CloseFile()
{
    if (m_pFile)
    {
        if (m_bHeaderWritten)
            m_bSynced = m_pFile->Finish();
        else
            m_pFile->Abandon();
    }
    m_pFile.reset();
    m_bFileOpen = false;
}

void VideoEncoder::StartSync(int nIntervalMs)
{
    if (m_pFile)
        m_pFile->StartSync(nIntervalMs);
}

int64_t VideoEncoder::SyncCount() const
{
    return m_pFile ? m_pFile->SyncCount() : 0;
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
    pStream->id = kBuild.bAudioIdIsIndex ? pStream->index : kAudioStreamId;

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
    if constexpr (kBuild.bAacLowComplexity)
        pContext->profile = FF_PROFILE_AAC_LOW;
    else
        pContext->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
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

    // Always through the resampler: it converts to the encoder's format and
    // follows the microphone's clock (SetSoundCompensation).
    if (swr_alloc_set_opts2(&m_pResampler, &pContext->ch_layout, pContext->sample_fmt, pContext->sample_rate,
                            &pContext->ch_layout, AV_SAMPLE_FMT_S16, pContext->sample_rate, 0, nullptr)
            < 0
        || swr_init(m_pResampler) < 0)
    {
        swr_free(&m_pResampler);
        avcodec_free_context(&pContext);
        return false;
    }
    m_pSoundFifo = av_audio_fifo_alloc(pContext->sample_fmt, params.nChannels,
                                       std::max(pContext->frame_size, 1024) * 4);
    if (!m_pSoundFifo)
    {
        swr_free(&m_pResampler);
        avcodec_free_context(&pContext);
        return false;
    }
    m_nChannels = params.nChannels;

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
    // Slices, not frame threads: x264's frame threads each hold pictures in
    // flight (and delay every packet by as many), slices share one picture.
    pContext->thread_type = FF_THREAD_SLICE;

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
        av_opt_set(pContext->priv_data, "preset", "superfast", 0);
        av_opt_set(pContext->priv_data, "tune", "zerolatency", 0);
        // No look-ahead: x264 would keep that many full pictures (and their
        // analysis) in memory, several MB each at 1080p, and Close would have
        // to drain them all. The rate is then decided picture by picture
        // within the same bit rate and buffer. No B-frames and no threading
        // look-ahead either, so every picture leaves the encoder at once.
        av_opt_set(pContext->priv_data, "rc-lookahead", "0", 0);
        av_opt_set(pContext->priv_data, "x264-params", "bframes=0:sync-lookahead=0", 0);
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
    avio_flush(m_pFile->Io());
    if (!m_pFile->Commit() || Failure() != WriteFailure::None)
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
        // After a failure nothing more is written: the file keeps its last
        // whole packet and room for the trailer. The room for a packet is
        // taken before the muxer sees it, so a packet that does not fit is
        // never in its index.
        if (Failure() != WriteFailure::None || !m_pFile->MakeRoom(pPacket->size + kPacketOverhead))
        {
            if (Failure() == WriteFailure::None)
                m_pFile->Fail(WriteFailure::NoRoom);
            av_packet_unref(pPacket);
            continue;
        }
        // Written at once, in the order the two threads deliver (sound runs
        // a capture delay behind the pictures): the muxer's interleaving
        // queue would hold up to 10 s of one stream while the other is
        // silent (no microphone), and that must not land in the room kept
        // for the trailer.
        const int nResult = av_write_frame(m_pFormatContext, pPacket);
        avio_flush(m_pFile->Io());
        m_pFile->Commit();
        m_pFile->CountPacket();
        if (nResult < 0 && Failure() == WriteFailure::None)
            m_pFile->Fail(WriteFailure::WriteError);
        m_pFile->CheckStillThere();
        av_packet_unref(pPacket);
    }
}

void VideoEncoder::EncodeVideo(const unsigned char* pPixels, int nWidth, int nHeight)
{
    EncodeVideoAt(pPixels, nWidth, nHeight, m_nLastVideoPts + 1);
}

bool VideoEncoder::EncodeVideoAt(const unsigned char* pPixels, int nWidth, int nHeight, int64_t nPts)
{
    if (!m_pVideoContext || !m_bHeaderWritten || m_bClosed || !pPixels || nWidth <= 0 || nHeight <= 0
        || nPts <= m_nLastVideoPts)
        return false;
    const int nOutWidth = m_videoParams.nWidth;
    const int nOutHeight = m_videoParams.nHeight;

    m_pScaler = sws_getCachedContext(m_pScaler, nWidth, nHeight, AV_PIX_FMT_BGR0, nOutWidth, nOutHeight,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_pScaler)
        return false;

    uint8_t* pSource[4] = {};
    int nSourceStride[4] = {};
    if (av_image_fill_arrays(pSource, nSourceStride, pPixels, AV_PIX_FMT_BGR0, nWidth, nHeight, 1) < 0)
        return false;

    // Normally the encoder has let go of the last picture already; if it
    // still holds it, a fresh buffer is taken instead.
    if (av_frame_make_writable(m_pVideoFrame) < 0)
        return false;
    sws_scale(m_pScaler, pSource, nSourceStride, 0, nHeight, m_pVideoFrame->data, m_pVideoFrame->linesize);
    m_bConverted = true;
    return RepeatVideoAt(nPts);
}

bool VideoEncoder::RepeatVideoAt(int64_t nPts)
{
    if (!m_pVideoContext || !m_bHeaderWritten || m_bClosed || nPts <= m_nLastVideoPts)
        return false;
    // Nothing converted yet: nothing to repeat.
    if (!m_bConverted)
        return false;
    m_pVideoFrame->pts = nPts;
    m_nLastVideoPts = nPts;
    ++m_nPictureCount;
    SendAndWrite(m_pVideoContext, m_pVideoStream, m_pVideoFrame, m_pVideoPacket);
    return true;
}

void VideoEncoder::EncodeAudio(const unsigned char* pData, int nLength)
{
    if (!m_pAudioContext || !pData || m_nAudioFrameBytes <= 0 || nLength != m_nAudioFrameBytes)
        return;
    EncodeSound(pData, m_pAudioContext->frame_size);
}

bool VideoEncoder::EncodeSound(const unsigned char* pData, int nFrames)
{
    if (!m_pAudioContext || !m_bHeaderWritten || m_bClosed || !pData || nFrames <= 0)
        return false;
    const uint8_t* pInput[1] = {pData};
    return ConvertSound(pInput, nFrames);
}

bool VideoEncoder::ConvertSound(const uint8_t** pInput, int nFrames)
{
    // What the resampler gives for this input (a little more or less while
    // it compensates), into the queue of whole encoder frames.
    const int nOut = swr_get_out_samples(m_pResampler, nFrames);
    if (nOut < 0)
        return false;
    if (nOut > 0 && av_audio_fifo_space(m_pSoundFifo) < nOut
        && av_audio_fifo_realloc(m_pSoundFifo, av_audio_fifo_size(m_pSoundFifo) + nOut) < 0)
        return false;
    uint8_t** pPlanes = nullptr;
    int nLineSize = 0;
    if (av_samples_alloc_array_and_samples(&pPlanes, &nLineSize, m_nChannels, std::max(nOut, 1),
                                           m_pAudioContext->sample_fmt, 0)
        < 0)
        return false;
    const int nConverted = swr_convert(m_pResampler, pPlanes, nOut, pInput, nFrames);
    if (nConverted > 0)
        av_audio_fifo_write(m_pSoundFifo, reinterpret_cast<void**>(pPlanes), nConverted);
    av_freep(&pPlanes[0]);
    av_freep(&pPlanes);
    if (nConverted < 0)
        return false;
    EncodeQueuedSound(false);
    return true;
}

void VideoEncoder::EncodeQueuedSound(bool bFinal)
{
    const int nFrameSize = m_pAudioContext->frame_size > 0 ? m_pAudioContext->frame_size : 1024;
    while (av_audio_fifo_size(m_pSoundFifo) >= nFrameSize || (bFinal && av_audio_fifo_size(m_pSoundFifo) > 0))
    {
        AVFrame* pFrame = av_frame_alloc();
        if (!pFrame)
            return;
        pFrame->nb_samples = std::min(nFrameSize, av_audio_fifo_size(m_pSoundFifo));
        pFrame->format = m_pAudioContext->sample_fmt;
        pFrame->sample_rate = m_pAudioContext->sample_rate;
        av_channel_layout_copy(&pFrame->ch_layout, &m_pAudioContext->ch_layout);
        if (av_frame_get_buffer(pFrame, 0) < 0
            || av_audio_fifo_read(m_pSoundFifo, reinterpret_cast<void**>(pFrame->data), pFrame->nb_samples)
                   != pFrame->nb_samples)
        {
            av_frame_free(&pFrame);
            return;
        }
        pFrame->pts = m_nSampleCount;
        m_nSampleCount += pFrame->nb_samples;
        SendAndWrite(m_pAudioContext, m_pAudioStream, pFrame, m_pAudioPacket);
        av_frame_free(&pFrame);
    }
}

void VideoEncoder::EncodeSilence(int nFrames)
{
    if (m_nAudioFrameBytes <= 0 || nFrames <= 0)
        return;
    EncodeSilenceSamples(static_cast<int64_t>(nFrames) * m_pAudioContext->frame_size);
}

void VideoEncoder::EncodeSilenceSamples(int64_t nSamples)
{
    if (!m_pAudioContext || nSamples <= 0)
        return;
    const int nChunk = 1024;
    if (m_vSilence.size() < static_cast<size_t>(nChunk) * m_nChannels)
        m_vSilence.assign(static_cast<size_t>(nChunk) * m_nChannels, 0);
    while (nSamples > 0)
    {
        const int nNow = static_cast<int>(std::min<int64_t>(nSamples, nChunk));
        if (!EncodeSound(reinterpret_cast<const unsigned char*>(m_vSilence.data()), nNow))
            return;
        nSamples -= nNow;
    }
}

void VideoEncoder::SetSoundCompensation(double dRatio)
{
    if (!m_pResampler)
        return;
    // Samples added (or taken away) over the next stretch of output; set
    // again with every buffer (before the stretch runs out), so the
    // correction follows the estimate. Until the first correction the
    // resampler only converts.
    const int nDelta = static_cast<int>(std::lround((dRatio - 1.0) * kCompensationDistance));
    if (nDelta == 0 && m_nCompensation == 0)
        return;
    if (swr_set_compensation(m_pResampler, nDelta, kCompensationDistance) >= 0)
        m_nCompensation = nDelta;
}

int64_t VideoEncoder::SoundPosition() const
{
    if (!m_pAudioContext)
        return 0;
    return m_nSampleCount + av_audio_fifo_size(m_pSoundFifo)
           + swr_get_delay(m_pResampler, m_pAudioContext->sample_rate);
}

int VideoEncoder::AudioFrameSamples() const
{
    return m_pAudioContext ? m_pAudioContext->frame_size : 0;
}

int VideoEncoder::AudioPriming() const
{
    return m_pAudioContext ? m_pAudioContext->initial_padding : 0;
}

int VideoEncoder::SampleRate() const
{
    return m_pAudioContext ? m_pAudioContext->sample_rate : 0;
}

void VideoEncoder::Close()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    if (m_bHeaderWritten)
    {
        // The resampler and the frame queue hold the last sound; both
        // encoders hold delayed frames: let them out before the trailer.
        if (m_pAudioContext)
        {
            ConvertSound(nullptr, 0);
            EncodeQueuedSound(true);
            SendAndWrite(m_pAudioContext, m_pAudioStream, nullptr, m_pAudioPacket);
        }
        if (m_pVideoContext)
            SendAndWrite(m_pVideoContext, m_pVideoStream, nullptr, m_pVideoPacket);
        std::lock_guard<std::mutex> lock(m_writeMutex);
        // The trailer goes also after a failure: the reserve was kept for it.
        // Not after a torn write: its index would point past the end; the
        // file is made whole by a repair instead.
        m_pFile->SetFinishing();
        if (!m_pFile->IsTorn())
        {
            m_pFile->Io()->error = 0;
            av_write_trailer(m_pFormatContext);
            avio_flush(m_pFile->Io());
            m_pFile->Commit();
        }
    }
    CloseFile();
}
