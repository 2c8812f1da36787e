#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AudioCapture;
class SoundClock;
class VideoEncoder;

// The recording front end: one encoder with its sound and video streams, the
// microphone feeding it, and the pictures the recording thread hands in.
// Start, Stop and destruction run on the GUI thread; AddVideoFrame on the
// recording thread and OnAudioCaptured on the capture thread, at the same
// time. The capture thread only hands its buffers over: the writer's own
// sound thread places them on the recording clock, encodes and writes them.
class VideoWriter
{
public:
    // Steady-clock nanoseconds; a test or bench puts its own clock here.
    using Clock = std::function<int64_t()>;

    VideoWriter();
    ~VideoWriter();

    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Before Start: the clock the recording is timed by.
    void SetClock(Clock fnNowNs) { m_fnNow = std::move(fnNowNs); }
    // Before Start: whether to open the microphone (a bench or test feeds
    // OnAudioCaptured itself).
    void SetUseMicrophone(bool bUse) { m_bUseMicrophone = bUse; }

    // pPath is a UTF-8 file name; nBitRate in kbit/s. False when the file
    // cannot be created, an encoder is missing or (macOS build) there is no
    // microphone; nothing may be fed then.
    bool Start(const char* pPath, int nWidth, int nHeight, int nFrameRate, int nBitRate, int nSampleRate);
    // 4 bytes a pixel: blue, green, red, ignored. Time-stamped by the
    // recording clock (a monotonic clock started by Start): the picture
    // belongs to the interval the clock is in; a second picture in the same
    // interval is dropped, and intervals missed before it repeat the picture
    // before. False when dropped.
    bool AddVideoFrame(const unsigned char* pPixels, int nWidth, int nHeight);
    // The last picture again, for the interval the clock is in now.
    bool RepeatVideoFrame();
    // A black picture for the first interval, when no picture has come:
    // the video starts with the sound, and the first real picture follows
    // at its own time.
    bool AddBlackFrame();
    bool HasPicture() const;
    // When the next picture is due on the steady clock: the next interval
    // of the recording clock, never a time already past.
    std::chrono::steady_clock::time_point NextPictureDue() const;
    // Sound, whole 16-bit stereo frames: handed over to the sound thread,
    // which places it on the recording clock (SoundClock).
    void OnAudioCaptured(const unsigned char* pData, int nLength);
    // The recording ends now (the user pressed stop): later pictures are
    // dropped, and Stop brings video and sound up to this moment.
    void MarkEnd();
    // Stops the microphone (after its last callback), lets the sound thread
    // place what is queued, brings video and sound up to the end (MarkEnd,
    // else now), drains the encoders, finishes and syncs the file.
    void Stop();

    bool HasSoundCapture() const { return m_pAudioCapture != nullptr; }
    bool HasEncoder() const { return m_encoderPtr != nullptr; }
    // The file stopped taking data (disk full, size limit, removed, write
    // error); the recording should be stopped, Stop still finishes the file.
    bool HasFailed() const;
    // After Stop: everything written reached the disk.
    bool IsSaved() const { return m_bSaved; }
    // Sound buffers handed over and not yet placed.
    int QueuedSound();
    // Syncs of the file to the disk so far.
    int64_t SyncCount() const;

    // Sound left out (cut) and silence put in for sound that never came, in
    // samples; the largest distance seen between where sound landed in the
    // file and when it was captured.
    int64_t CutSoundSamples() const { return m_nCutSound; }
    int64_t FilledSoundSamples() const { return m_nFilledSound; }
    double LargestSoundOffsetMs() const { return m_dLargestOffsetMs; }

    // Every few seconds the file is synced to the disk.
    static constexpr int kSyncIntervalMs = 3000;

private:
    void GiveUp(const char* pPath);
    int64_t NowNs() const;
    int64_t ElapsedNs() const;
    int64_t PictureIndexNow() const;
    void SoundLoop();
    // Sound thread: places and encodes the queued buffers.
    void PlaceSound(bool bFinal);

    std::unique_ptr<AudioCapture> m_pAudioCapture;
    std::unique_ptr<VideoEncoder> m_encoderPtr;
    Clock m_fnNow;
    double m_dClockRate = 1.0;
    bool m_bUseMicrophone = true;
    bool m_bMicrophoneStarted = false;
    int m_nFrameRate = 0;
    // Start of the recording clock, clock nanoseconds; 0 until started.
    std::atomic<int64_t> m_nStartNs{0};
    // Last picture interval of the recording, -1 until MarkEnd.
    std::atomic<int64_t> m_nEndPicture{-1};
    bool m_bSaved = false;

    // Sound buffers from the capture thread to the sound thread: a ring of
    // slots allocated at Start, so the capture thread only copies.
    struct SoundSlot
    {
        std::vector<unsigned char> vData;
        int nBytes = 0;
        int64_t nArrivalNs = 0;
        int64_t nLostBefore = 0;  // frames the full ring could not take before this one
    };
    std::vector<SoundSlot> m_vRing;
    size_t m_nRingHead = 0;
    size_t m_nRingCount = 0;
    int64_t m_nRingLost = 0;
    size_t m_nObserved = 0;       // of the queued slots, how many the clock has seen
    bool m_bSoundStop = false;
    std::mutex m_soundMutex;
    std::condition_variable m_soundWake;
    std::thread m_soundThread;
    std::unique_ptr<SoundClock> m_pSoundClock;
    std::vector<unsigned char> m_vSilence;

    std::atomic<int64_t> m_nCutSound{0};
    std::atomic<int64_t> m_nFilledSound{0};
    std::atomic<double> m_dLargestOffsetMs{0};
};
