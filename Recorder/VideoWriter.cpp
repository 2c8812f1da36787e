#include "Recorder/VideoWriter.h"

#include "BuildConfig.h"
#include "Recorder/AudioCapture.h"
#include "Recorder/VideoEncoder.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cassert>

namespace
{
constexpr int kAudioChannels = 2;
constexpr int64_t kNsPerSecond = 1000000000;
// Sound may run ahead of the clock by at most this (plus one encoder frame).
constexpr int64_t kAheadMs = 20;
// Sound this far behind the clock was lost; silence brings it back to the
// normal capture delay.
constexpr int64_t kBehindMs = 300;
constexpr int64_t kKeepLagMs = 60;
// At most this much silence is added at the stop.
constexpr int64_t kMaxStopFillS = 10;

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
#ifdef PAVILUX_WIN
constexpr int kAudioBitRate = 96000;
#else
constexpr int kAudioBitRate = 48000;
#endif
} // namespace

VideoWriter::VideoWriter() = default;

VideoWriter::~VideoWriter()
{
    // The microphone goes first: no callback may reach a destroyed encoder.
    m_pAudioCapture.reset();
    m_encoderPtr.reset();
}

void VideoWriter::GiveUp(const char* pPath)
{
    const bool bCreated = m_encoderPtr && m_encoderPtr->IsFileOpen();
    m_encoderPtr.reset();
    // Leave no empty file behind a recording that never started.
    if (bCreated)
        QFile::remove(QString::fromUtf8(pPath));
}

bool VideoWriter::Start(const char* pPath, int nWidth, int nHeight, int nFrameRate, int nBitRate, int nSampleRate)
{
    assert(pPath != nullptr);
    if (!pPath)
        return false;
    m_encoderPtr.reset();
    m_encoderPtr = std::make_unique<VideoEncoder>(pPath, "avi", "9.0");
    if (!m_encoderPtr->IsFileOpen())
    {
        qWarning() << "Cannot create the recording file" << pPath;
        m_encoderPtr.reset();
        return false;
    }

    AudioEncoderParams audio;
    audio.nSampleRate = nSampleRate;
    audio.nChannels = kAudioChannels;
    audio.nBitRate = kAudioBitRate;
    if (!m_encoderPtr->InitAudioEncoder(audio, "libfdk_aac"))
    {
        qWarning() << "No AAC encoder";
        GiveUp(pPath);
        return false;
    }

    VideoEncoderParams video;
    video.strProfile = "main";
    video.nWidth = nWidth;
    video.nHeight = nHeight;
    video.nFrameRate = nFrameRate;
    video.nThreadLimit = 2;
    video.nBitRate = nBitRate;
    if (!m_encoderPtr->InitVideoEncoder(video, "libx264"))
    {
        qWarning() << "No H.264 encoder for" << nWidth << "x" << nHeight;
        GiveUp(pPath);
        return false;
    }

    m_pAudioCapture.reset();
    m_pAudioCapture = std::make_unique<AudioCapture>();
    const bool bSound = m_pAudioCapture->Start(kAudioChannels, nSampleRate,
                                               [this](const unsigned char* pData, int nLength) {
                                                   OnAudioCaptured(pData, nLength);
                                               });
    if (!bSound)
    {
        m_pAudioCapture.reset();
        qWarning() << "No microphone";
#ifdef PAVILUX_MAC
        GiveUp(pPath);
        return false;
#endif
        // Windows build: the sound stream stays in the file, empty.
    }

    // Sound may arrive from here on; it is dropped until the header is out.
    if (!m_encoderPtr->WriteHeader())
    {
        qWarning() << "Cannot write the recording header";
        m_pAudioCapture.reset();
        GiveUp(pPath);
        return false;
    }
    m_nFrameRate = nFrameRate;
    // The clock starts with the sound, so that both begin at zero.
    m_nStartNs = SteadyNs();
    return true;
}

int64_t VideoWriter::ElapsedNs() const
{
    const int64_t nStart = m_nStartNs.load();
    return nStart == 0 ? 0 : std::max<int64_t>(0, SteadyNs() - nStart);
}

int64_t VideoWriter::PictureIndexNow() const
{
    return ElapsedNs() * m_nFrameRate / kNsPerSecond;
}

std::chrono::steady_clock::time_point VideoWriter::NextPictureDue() const
{
    const int64_t nNext = m_encoderPtr ? m_encoderPtr->LastVideoPts() + 1 : 0;
    const int64_t nDueNs =
        m_nStartNs.load() + (m_nFrameRate > 0 ? (nNext * kNsPerSecond + m_nFrameRate - 1) / m_nFrameRate : 0);
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nDueNs));
}

bool VideoWriter::AddVideoFrame(const unsigned char* pPixels, int nWidth, int nHeight)
{
    assert(m_encoderPtr);
    if (!m_encoderPtr)
        return false;
    // The first picture opens the video at zero, whenever it comes.
    const int64_t nPts = m_encoderPtr->LastVideoPts() < 0 ? 0 : PictureIndexNow();
    const int64_t nEnd = m_nEndPicture.load();
    if (nEnd >= 0 && nPts > nEnd)
        return false;
    return m_encoderPtr->EncodeVideoAt(pPixels, nWidth, nHeight, nPts);
}

bool VideoWriter::RepeatVideoFrame()
{
    assert(m_encoderPtr);
    const int64_t nPts = PictureIndexNow();
    const int64_t nEnd = m_nEndPicture.load();
    if (!m_encoderPtr || (nEnd >= 0 && nPts > nEnd))
        return false;
    return m_encoderPtr->RepeatVideoAt(nPts);
}

void VideoWriter::MarkEnd()
{
    int64_t nNone = -1;
    m_nEndPicture.compare_exchange_strong(nNone, PictureIndexNow());
}

bool VideoWriter::HasFailed() const
{
    return m_encoderPtr && m_encoderPtr->Failure() != VideoEncoder::WriteFailure::None;
}

void VideoWriter::OnAudioCaptured(const unsigned char* pData, int nLength)
{
    assert(m_encoderPtr);
    if (!m_encoderPtr)
        return;
    const int64_t nFrame = m_encoderPtr->AudioFrameSamples();
    const int64_t nRate = m_encoderPtr->SampleRate();
    if (nFrame > 0 && nRate > 0 && nLength == m_encoderPtr->AudioFrameBytes())
    {
        const int64_t nClock = ElapsedNs() * nRate / kNsPerSecond;
        const int64_t nWritten = m_encoderPtr->SampleCount();
        // Sound cannot have been captured after now: such sound is stale
        // (buffered before the start) and would push the sound ahead.
        if (nWritten + nFrame > nClock + nFrame + nRate * kAheadMs / 1000)
        {
            ++m_nDroppedSound;
            return;
        }
        // Far behind: sound was lost on the way; silence keeps what follows
        // in step with the picture.
        const int64_t nLag = nClock - (nWritten + nFrame);
        if (nLag > nRate * kBehindMs / 1000)
        {
            const int64_t nFill = (nLag - nRate * kKeepLagMs / 1000) / nFrame;
            m_encoderPtr->EncodeSilence(static_cast<int>(nFill));
            m_nFilledSound += nFill;
        }
    }
    m_encoderPtr->EncodeAudio(pData, nLength);
}

void VideoWriter::Stop()
{
    // The recording ends when the user stopped it (or now), not when the
    // microphone has been stopped.
    MarkEnd();
    const int64_t nEndPicture = m_nEndPicture.load();
    const bool bSound = m_pAudioCapture != nullptr;
    if (m_pAudioCapture)
    {
        m_pAudioCapture->Stop();
#ifdef PAVILUX_WIN
        m_pAudioCapture.reset();
#endif
    }
    if (m_encoderPtr)
    {
        // The video lasts until now even when the last pictures came late,
        // and the sound as long as the video: the sound still on its way
        // from the microphone is made up with silence.
        const int64_t nLast = m_encoderPtr->LastVideoPts();
        if (nLast >= 0)
            m_encoderPtr->RepeatVideoAt(nEndPicture);
        const int64_t nFrame = m_encoderPtr->AudioFrameSamples();
        const int64_t nRate = m_encoderPtr->SampleRate();
        if (bSound && nLast >= 0 && nFrame > 0 && m_nFrameRate > 0 && !HasFailed())
        {
            // The file's sound also holds the encoder's priming samples.
            const int64_t nVideoEnd = (m_encoderPtr->LastVideoPts() + 1) * nRate / m_nFrameRate;
            const int64_t nMissing = nVideoEnd - m_encoderPtr->AudioPriming() - m_encoderPtr->SampleCount();
            if (nMissing > nFrame / 2)
            {
                const int64_t nFill = std::min((nMissing + nFrame / 2) / nFrame, nRate * kMaxStopFillS / nFrame);
                m_encoderPtr->EncodeSilence(static_cast<int>(nFill));
                m_nFilledSound += nFill;
            }
        }
        m_encoderPtr->Close();
#ifdef PAVILUX_WIN
        m_encoderPtr.reset();
#endif
    }
}
