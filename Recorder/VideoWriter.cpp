#include "Recorder/VideoWriter.h"

#include "BuildConfig.h"
#include "Recorder/AudioCapture.h"
#include "Recorder/VideoEncoder.h"

#include <QDebug>
#include <QFile>

#include <cassert>

namespace
{
constexpr int kAudioChannels = 2;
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
    return true;
}

void VideoWriter::AddVideoFrame(const unsigned char* pPixels, int nWidth, int nHeight)
{
    assert(m_encoderPtr);
    if (m_encoderPtr)
        m_encoderPtr->EncodeVideo(pPixels, nWidth, nHeight);
}

void VideoWriter::OnAudioCaptured(const unsigned char* pData, int nLength)
{
    assert(m_encoderPtr);
    if (m_encoderPtr)
        m_encoderPtr->EncodeAudio(pData, nLength);
}

void VideoWriter::Stop()
{
    if (m_pAudioCapture)
    {
        m_pAudioCapture->Stop();
#ifdef PAVILUX_WIN
        m_pAudioCapture.reset();
#endif
    }
    if (m_encoderPtr)
    {
        m_encoderPtr->Close();
#ifdef PAVILUX_WIN
        m_encoderPtr.reset();
#endif
    }
}
