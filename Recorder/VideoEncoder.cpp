#include "Recorder/VideoEncoder.h"

#include "BuildConfig.h"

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
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace
{
constexpr int kIoBufferSize = 64 * 1024;
// Kept free for the trailer: the index (16 bytes a packet, counted apart)
// and the headers.
constexpr int64_t kReserveBytes = 256 * 1024;
constexpr int64_t kPathCheckMs = 500;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

    // Always a local file, opened by us: a folder name from the settings
    // cannot pick another protocol, and every write is checked.
    if (!m_strFileName.empty())
        m_nFile = ::open(m_strFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_nFile >= 0)
    {
        uint8_t* pBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        m_pIo = pBuffer ? avio_alloc_context(pBuffer, kIoBufferSize, 1, this, &VideoEncoder::ReadCallback,
                                             &VideoEncoder::WriteCallback, &VideoEncoder::SeekCallback)
                        : nullptr;
        if (!m_pIo)
        {
            av_free(pBuffer);
            ::close(m_nFile);
            m_nFile = -1;
            ::unlink(m_strFileName.c_str());
        }
    }
    m_pFormatContext->pb = m_pIo;
    m_bFileOpen = m_pIo != nullptr;
    m_nLastPathCheckMs = NowMs();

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
    av_frame_free(&m_pVideoFrame);
    av_packet_free(&m_pVideoPacket);
    av_packet_free(&m_pAudioPacket);
}

bool VideoEncoder::IsFileOpen() const
{
    return m_bFileOpen;
}

void VideoEncoder::CloseFile()
{
    if (m_pIo)
    {
        av_freep(&m_pIo->buffer);
        avio_context_free(&m_pIo);
    }
    if (m_nFile >= 0)
    {
        ::close(m_nFile);
        m_nFile = -1;
    }
    m_bFileOpen = false;
}

void VideoEncoder::Fail(WriteFailure eFailure)
{
    int nNone = static_cast<int>(WriteFailure::None);
    if (m_nFailure.compare_exchange_strong(nNone, static_cast<int>(eFailure)))
        qWarning("Recording file %s: %s", m_strFileName.c_str(),
                 eFailure == WriteFailure::NoRoom     ? "no room left (disk full or file size limit)"
                 : eFailure == WriteFailure::FileGone ? "the file or its folder is gone"
                                                      : "a write failed");
}

int VideoEncoder::WriteCallback(void* pOpaque, uint8_t* pData, int nSize)
{
    VideoEncoder* pThis = static_cast<VideoEncoder*>(pOpaque);
    // Collected until the muxer has finished whole packets.
    if (!pThis->m_vPending.empty() && pThis->m_nPendingPos + static_cast<int64_t>(pThis->m_vPending.size())
                                          != pThis->m_nIoPos)
        pThis->Commit();
    if (pThis->m_vPending.empty())
        pThis->m_nPendingPos = pThis->m_nIoPos;
    pThis->m_vPending.insert(pThis->m_vPending.end(), pData, pData + nSize);
    pThis->m_nIoPos += nSize;
    return nSize;
}

int VideoEncoder::ReadCallback(void* pOpaque, uint8_t* pData, int nSize)
{
    VideoEncoder* pThis = static_cast<VideoEncoder*>(pOpaque);
    pThis->Commit();
    const ssize_t nRead = ::pread(pThis->m_nFile, pData, static_cast<size_t>(nSize), pThis->m_nIoPos);
    if (nRead < 0)
        return AVERROR(errno);
    if (nRead == 0)
        return AVERROR_EOF;
    pThis->m_nIoPos += nRead;
    return static_cast<int>(nRead);
}

int64_t VideoEncoder::SeekCallback(void* pOpaque, int64_t nOffset, int nWhence)
{
    VideoEncoder* pThis = static_cast<VideoEncoder*>(pOpaque);
    const int64_t nSize =
        std::max(pThis->m_nFileSize, pThis->m_nPendingPos + static_cast<int64_t>(pThis->m_vPending.size()));
    switch (nWhence & ~AVSEEK_FORCE)
    {
    case AVSEEK_SIZE:
        return nSize;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        nOffset += pThis->m_nIoPos;
        break;
    case SEEK_END:
        nOffset += nSize;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (nOffset < 0)
        return AVERROR(EINVAL);
    pThis->m_nIoPos = nOffset;
    return nOffset;
}

int64_t VideoEncoder::RoomLeft() const
{
    int64_t nRoom = INT64_MAX;
    rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        nRoom = static_cast<int64_t>(limit.rlim_cur) - m_nFileSize;
    struct statvfs disk = {};
    if (fstatvfs(m_nFile, &disk) == 0)
        nRoom = std::min(nRoom, static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize));
    return nRoom;
}

bool VideoEncoder::Commit()
{
    if (m_vPending.empty() || m_nFile < 0)
        return true;
    const int64_t nEnd = m_nPendingPos + static_cast<int64_t>(m_vPending.size());
    const int64_t nGrowth = nEnd - m_nFileSize;
    if (nGrowth > 0 && !m_bFinishing)
    {
        // Packets stop while the trailer (index and headers) still fits:
        // the file then ends with whole packets and stays playable.
        const int64_t nReserve = kReserveBytes + 32 * m_nPacketsWritten;
        if (RoomLeft() - nGrowth < nReserve)
            Fail(WriteFailure::NoRoom);
    }
    const uint8_t* pData = m_vPending.data();
    size_t nLeft = m_vPending.size();
    int64_t nPos = m_nPendingPos;
    while (nLeft > 0)
    {
        const ssize_t nWritten = ::pwrite(m_nFile, pData, nLeft, nPos);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
        {
            Fail(errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? WriteFailure::NoRoom
                                                                      : WriteFailure::WriteError);
            m_vPending.clear();
            return false;
        }
        pData += nWritten;
        nLeft -= static_cast<size_t>(nWritten);
        nPos += nWritten;
    }
    m_nFileSize = std::max(m_nFileSize, nEnd);
    m_vPending.clear();
    return true;
}

void VideoEncoder::CheckFileStillThere()
{
    const int64_t nNow = NowMs();
    if (nNow - m_nLastPathCheckMs < kPathCheckMs || m_nFile < 0)
        return;
    m_nLastPathCheckMs = nNow;
    struct stat atPath = {};
    struct stat ours = {};
    if (::fstat(m_nFile, &ours) != 0)
        return;
    if (::stat(m_strFileName.c_str(), &atPath) != 0 || atPath.st_ino != ours.st_ino || atPath.st_dev != ours.st_dev)
        Fail(WriteFailure::FileGone);
}

void VideoEncoder::RestoreRemovedFile()
{
    struct stat ours = {};
    if (m_nFile < 0 || ::fstat(m_nFile, &ours) != 0 || ours.st_nlink > 0)
        return;  // still reachable somewhere (moved): nothing lost
    // Removed with its folder: the open file still holds the recording.
    std::error_code error;
    const std::filesystem::path path(m_strFileName);
    std::filesystem::create_directories(path.parent_path(), error);
    const int nCopy = ::open(m_strFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (nCopy < 0)
        return;
    std::vector<uint8_t> vBuffer(1 << 20);
    int64_t nPos = 0;
    bool bOk = true;
    for (;;)
    {
        const ssize_t nRead = ::pread(m_nFile, vBuffer.data(), vBuffer.size(), nPos);
        if (nRead <= 0)
        {
            bOk = nRead == 0;
            break;
        }
        if (::write(nCopy, vBuffer.data(), static_cast<size_t>(nRead)) != nRead)
        {
            bOk = false;
            break;
        }
        nPos += nRead;
    }
    ::close(nCopy);
    if (!bOk)
        ::unlink(m_strFileName.c_str());
    else
        qWarning("Recording file %s was removed while recording; what was recorded is saved there again",
                 m_strFileName.c_str());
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
    avio_flush(m_pIo);
    if (!Commit() || Failure() != WriteFailure::None)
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
        // whole packet and room for the trailer.
        if (Failure() != WriteFailure::None)
        {
            av_packet_unref(pPacket);
            continue;
        }
        // Written at once, in the order the two threads deliver (sound runs
        // a capture delay behind the pictures): the muxer's interleaving
        // queue would hold up to 10 s of one stream while the other is
        // silent (no microphone), and that must not land in the room kept
        // for the trailer.
        const int nResult = av_write_frame(m_pFormatContext, pPacket);
        avio_flush(m_pIo);
        Commit();
        ++m_nPacketsWritten;
        if (nResult < 0 && Failure() == WriteFailure::None)
            Fail(WriteFailure::WriteError);
        CheckFileStillThere();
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

void VideoEncoder::EncodeSilence(int nFrames)
{
    if (m_nAudioFrameBytes <= 0)
        return;
    const std::vector<unsigned char> vSilence(static_cast<size_t>(m_nAudioFrameBytes), 0);
    for (int i = 0; i < nFrames; ++i)
        EncodeAudio(vSilence.data(), m_nAudioFrameBytes);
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
        // Both encoders hold delayed frames: let them out before the trailer.
        if (m_pAudioContext)
            SendAndWrite(m_pAudioContext, m_pAudioStream, nullptr, m_pAudioPacket);
        if (m_pVideoContext)
            SendAndWrite(m_pVideoContext, m_pVideoStream, nullptr, m_pVideoPacket);
        std::lock_guard<std::mutex> lock(m_writeMutex);
        // The trailer goes also after a failure: the reserve was kept for it.
        m_bFinishing = true;
        m_pIo->error = 0;
        av_write_trailer(m_pFormatContext);
        avio_flush(m_pIo);
        Commit();
        if (Failure() == WriteFailure::FileGone)
            RestoreRemovedFile();
    }
    CloseFile();
}
