#include "Recorder/VideoWriter.h"

#include "BuildConfig.h"
#include "Recorder/AudioCapture.h"
#include "Recorder/SoundClock.h"
#include "Recorder/VideoEncoder.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kAudioChannels = 2;
constexpr int kBytesPerFrame = kAudioChannels * 2;
constexpr int64_t kNsPerSecond = 1000000000;
// At most this much silence is added at the stop.
constexpr int64_t kMaxStopFillS = 10;
// The ring between the capture thread and the sound thread: this many
// buffers of up to kSlotFrames frames (about 5 s of sound at 48 kHz).
constexpr size_t kRingSlots = 256;
constexpr int kSlotFrames = 1024;

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// nNs * nRate / 1 s without overflowing after a few days.
int64_t ScaleNs(int64_t nNs, int64_t nRate)
{
    return nNs / kNsPerSecond * nRate + nNs % kNsPerSecond * nRate / kNsPerSecond;
}

// For trying the recorder against a computer clock that runs fast or slow
// (as every microphone's does against it): PAVILUX_RECORD_CLOCK_RATE=1.005.
double ClockRateFromEnvironment()
{
    const char* pRate = std::getenv("PAVILUX_RECORD_CLOCK_RATE");
    if (!pRate || !*pRate)
        return 1.0;
    char* pEnd = nullptr;
    const double dRate = std::strtod(pRate, &pEnd);
    return (pEnd && *pEnd == '\0' && dRate >= 0.9 && dRate <= 1.1) ? dRate : 1.0;
}
constexpr int kAudioBitRate = kBuild.nAudioBitRate;
} // namespace

VideoWriter::VideoWriter() : m_dClockRate(ClockRateFromEnvironment()) {}

VideoWriter::~VideoWriter()
{
    // The microphone goes first: no callback may reach a destroyed encoder.
    m_pAudioCapture.reset();
    if (m_soundThread.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_soundMutex);
            m_bSoundStop = true;
        }
        m_soundWake.notify_all();
        m_soundThread.join();
    }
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

int64_t VideoWriter::NowNs() const
{
    return m_fnNow ? m_fnNow() : SteadyNs();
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

    // The ring and the sound thread exist before the first buffer can come.
    m_vRing.assign(kRingSlots, SoundSlot());
    for (SoundSlot& slot : m_vRing)
        slot.vData.assign(static_cast<size_t>(kSlotFrames) * kBytesPerFrame, 0);
    m_nRingHead = m_nRingCount = m_nObserved = 0;
    m_nRingLost = 0;
    m_bSoundStop = false;
    m_pSoundClock = std::make_unique<SoundClock>(nSampleRate);

    m_pAudioCapture.reset();
    bool bSound = false;
    if (m_bUseMicrophone)
    {
        m_pAudioCapture = std::make_unique<AudioCapture>();
        bSound = m_pAudioCapture->Start(kAudioChannels, nSampleRate, [this](const unsigned char* pData, int nLength) {
            OnAudioCaptured(pData, nLength);
        });
    }
    m_bMicrophoneStarted = bSound;
    if (!bSound)
    {
        m_pAudioCapture.reset();
        qWarning() << "No microphone";
        if constexpr (!kBuild.bRecordWithoutMicrophone)
        {
            if (m_bUseMicrophone)
            {
                GiveUp(pPath);
                return false;
            }
        }
        // Otherwise the sound stream stays in the file, empty.
    }

    // Sound may arrive from here on; it is placed on the clock started below
    // (what was captured before it is left out).
    if (!m_encoderPtr->WriteHeader())
    {
        qWarning() << "Cannot write the recording header";
        m_pAudioCapture.reset();
        GiveUp(pPath);
        return false;
    }
    m_nFrameRate = nFrameRate;
    m_nStartNs = std::max<int64_t>(1, NowNs());
    m_encoderPtr->StartSync(kSyncIntervalMs);
    m_soundThread = std::thread(&VideoWriter::SoundLoop, this);
    return true;
}

int64_t VideoWriter::ElapsedNs() const
{
    const int64_t nStart = m_nStartNs.load();
    if (nStart == 0)
        return 0;
    const int64_t nElapsed = std::max<int64_t>(0, NowNs() - nStart);
    return m_dClockRate == 1.0 ? nElapsed : static_cast<int64_t>(static_cast<double>(nElapsed) * m_dClockRate);
}

int64_t VideoWriter::PictureIndexNow() const
{
    return ScaleNs(ElapsedNs(), m_nFrameRate);
}

std::chrono::steady_clock::time_point VideoWriter::NextPictureDue() const
{
    using namespace std::chrono;
    const int64_t nStart = m_nStartNs.load();
    if (nStart == 0 || m_nFrameRate <= 0 || !m_encoderPtr || m_fnNow)
        return steady_clock::now() + milliseconds(m_nFrameRate > 0 ? 1000 / m_nFrameRate : 10);
    // The next interval after the last picture, but never one already past:
    // without a new picture (or before the first) the loop still sleeps.
    const int64_t nNext = std::max(m_encoderPtr->LastVideoPts(), PictureIndexNow()) + 1;
    const double dClockNs = static_cast<double>(nNext) * kNsPerSecond / m_nFrameRate;
    const int64_t nDueNs = nStart + static_cast<int64_t>(dClockNs / m_dClockRate) + 1;
    return steady_clock::time_point(nanoseconds(nDueNs));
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

bool VideoWriter::AddBlackFrame()
{
    if (!m_encoderPtr || m_encoderPtr->LastVideoPts() >= 0)
        return false;
    // Four bytes a pixel, all zero: black. Scaled to the recording size.
    const std::vector<unsigned char> vBlack(16 * 16 * 4, 0);
    return m_encoderPtr->EncodeVideoAt(vBlack.data(), 16, 16, 0);
}

bool VideoWriter::HasPicture() const
{
    return m_encoderPtr && m_encoderPtr->LastVideoPts() >= 0;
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

int VideoWriter::QueuedSound()
{
    std::lock_guard<std::mutex> lock(m_soundMutex);
    return static_cast<int>(m_nRingCount);
}

int64_t VideoWriter::SyncCount() const
{
    return m_encoderPtr ? m_encoderPtr->SyncCount() : 0;
}

void VideoWriter::OnAudioCaptured(const unsigned char* pData, int nLength)
{
    // The capture thread: a copy into the ring, nothing more.
    if (!pData || nLength <= 0 || nLength % kBytesPerFrame != 0 || m_vRing.empty())
        return;
    const int64_t nArrivalNs = ElapsedNs();
    {
        std::lock_guard<std::mutex> lock(m_soundMutex);
        if (m_bSoundStop)
            return;
        for (int nDone = 0; nDone < nLength;)
        {
            const int nBytes = std::min(nLength - nDone, kSlotFrames * kBytesPerFrame);
            if (m_nRingCount == m_vRing.size())
            {
                // The sound thread is far behind: this sound is lost, and
                // known to be, so exactly as much silence takes its place.
                m_nRingLost += nBytes / kBytesPerFrame;
            }
            else
            {
                SoundSlot& slot = m_vRing[(m_nRingHead + m_nRingCount) % m_vRing.size()];
                std::memcpy(slot.vData.data(), pData + nDone, static_cast<size_t>(nBytes));
                slot.nBytes = nBytes;
                slot.nArrivalNs = nArrivalNs;
                slot.nLostBefore = m_nRingLost;
                m_nRingLost = 0;
                ++m_nRingCount;
            }
            nDone += nBytes;
        }
    }
    m_soundWake.notify_one();
}

void VideoWriter::SoundLoop()
{
    std::unique_lock<std::mutex> lock(m_soundMutex);
    for (;;)
    {
        m_soundWake.wait_for(lock, std::chrono::milliseconds(100),
                             [this] { return m_bSoundStop || m_nRingCount > m_nObserved; });
        const bool bStop = m_bSoundStop;
        lock.unlock();
        PlaceSound(bStop);
        lock.lock();
        if (bStop)
            return;
    }
}

void VideoWriter::PlaceSound(bool bFinal)
{
    size_t nHead = 0;
    size_t nCount = 0;
    size_t nObserved = 0;
    {
        std::lock_guard<std::mutex> lock(m_soundMutex);
        nHead = m_nRingHead;
        nCount = m_nRingCount;
        nObserved = m_nObserved;
    }
    // The capture thread only writes slots past nHead + nCount.
    const size_t nSize = m_vRing.size();
    for (size_t i = nObserved; i < nCount; ++i)
    {
        const SoundSlot& slot = m_vRing[(nHead + i) % nSize];
        m_pSoundClock->Observe(slot.nArrivalNs, slot.nLostBefore + slot.nBytes / kBytesPerFrame);
    }
    {
        std::lock_guard<std::mutex> lock(m_soundMutex);
        m_nObserved = nCount;
    }
    if (nCount == 0 || (!m_pSoundClock->IsSettled() && !bFinal) || !m_encoderPtr)
        return;
    const int64_t nPriming = m_encoderPtr->AudioPriming();
    for (size_t i = 0; i < nCount; ++i)
    {
        const SoundSlot& slot = m_vRing[(nHead + i) % nSize];
        if (slot.nLostBefore > 0)
        {
            const SoundClock::Placement lost = m_pSoundClock->Place(
                slot.nLostBefore, m_encoderPtr->SoundPosition() + nPriming, slot.nArrivalNs);
            m_encoderPtr->EncodeSilenceSamples(lost.nFill + slot.nLostBefore - lost.nSkip);
            m_nFilledSound += lost.nFill + slot.nLostBefore - lost.nSkip;
        }
        const int64_t nFrames = slot.nBytes / kBytesPerFrame;
        const SoundClock::Placement placement =
            m_pSoundClock->Place(nFrames, m_encoderPtr->SoundPosition() + nPriming, slot.nArrivalNs,
                                 bFinal && i + 1 == nCount);
        if (placement.nFill > 0)
            m_encoderPtr->EncodeSilenceSamples(placement.nFill);
        m_encoderPtr->SetSoundCompensation(placement.dRatio);
        if (placement.nSkip < nFrames)
            m_encoderPtr->EncodeSound(slot.vData.data() + placement.nSkip * kBytesPerFrame,
                                      static_cast<int>(nFrames - placement.nSkip));
    }
    m_nCutSound = m_pSoundClock->CutSamples();
    m_nFilledSound = std::max<int64_t>(m_nFilledSound, m_pSoundClock->FilledSamples());
    m_dLargestOffsetMs = m_pSoundClock->LargestOffsetMs();
    std::lock_guard<std::mutex> lock(m_soundMutex);
    m_nRingHead = (nHead + nCount) % nSize;
    m_nRingCount -= nCount;
    m_nObserved -= nCount;
}

void VideoWriter::Stop()
{
    // The recording ends when the user stopped it (or now), not when the
    // microphone has been stopped.
    MarkEnd();
    const int64_t nEndPicture = m_nEndPicture.load();
    if (m_pAudioCapture)
    {
        m_pAudioCapture->Stop();
        if constexpr (kBuild.bFreeRecorderAtStop)
            m_pAudioCapture.reset();
    }
    // What the microphone delivered is placed before the end is made up.
    const bool bSound = m_pSoundClock && m_soundThread.joinable();
    if (m_soundThread.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_soundMutex);
            m_bSoundStop = true;
        }
        m_soundWake.notify_all();
        m_soundThread.join();
    }
    // Made up at the end: the sound of a microphone, or sound handed in by
    // whoever runs the writer without one; not a microphone that never came.
    const bool bHadSound = bSound && m_encoderPtr && m_encoderPtr->SoundPosition() > 0
                           && (m_bMicrophoneStarted || !m_bUseMicrophone);
    if (bHadSound)
        qInfo("Recording sound: ratio %.5f at the end, %lld ms of silence put in, %lld ms left out, largest offset "
              "%.1f ms",
              m_pSoundClock->Ratio(), static_cast<long long>(m_nFilledSound * 1000 / 48000),
              static_cast<long long>(m_nCutSound * 1000 / 48000), m_dLargestOffsetMs.load());
    if (m_encoderPtr)
    {
        // The video lasts until now even when the last pictures came late,
        // and the sound as long as the video: the sound still on its way
        // from the microphone is made up with silence.
        const int64_t nLast = m_encoderPtr->LastVideoPts();
        if (nLast >= 0)
            m_encoderPtr->RepeatVideoAt(nEndPicture);
        const int64_t nRate = m_encoderPtr->SampleRate();
        if (bHadSound && nLast >= 0 && nRate > 0 && m_nFrameRate > 0 && !HasFailed())
        {
            // The file's sound also holds the encoder's priming samples.
            const int64_t nVideoEnd = (m_encoderPtr->LastVideoPts() + 1) * nRate / m_nFrameRate;
            const int64_t nMissing = nVideoEnd - m_encoderPtr->AudioPriming() - m_encoderPtr->SoundPosition();
            if (nMissing > 0)
            {
                const int64_t nFill = std::min(nMissing, nRate * kMaxStopFillS);
                m_encoderPtr->EncodeSilenceSamples(nFill);
            }
        }
        m_encoderPtr->Close();
        m_bSaved = m_encoderPtr->IsSynced();
        if constexpr (kBuild.bFreeRecorderAtStop)
            m_encoderPtr.reset();
    }
}
