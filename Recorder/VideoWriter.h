#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class AudioCapture;
class VideoEncoder;

// The recording front end: one encoder with its sound and video streams, the
// microphone feeding it, and the pictures the recording thread hands in.
// Start, Stop and destruction run on the GUI thread; AddVideoFrame on the
// recording thread and OnAudioCaptured on the capture thread, at the same time.
class VideoWriter
{
public:
    VideoWriter();
    ~VideoWriter();

    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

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
    // When the next picture is due on the steady clock.
    std::chrono::steady_clock::time_point NextPictureDue() const;
    // Sound in step with the clock: sound ahead of it is dropped, sound far
    // behind it (lost) is made up with silence.
    void OnAudioCaptured(const unsigned char* pData, int nLength);
    // The recording ends now (the user pressed stop): later pictures are
    // dropped, and Stop brings video and sound up to this moment.
    void MarkEnd();
    // Stops the microphone (after its last callback), brings video and sound
    // up to the end (MarkEnd, else now), drains the encoders and finishes
    // the file.
    void Stop();

    bool HasSoundCapture() const { return m_pAudioCapture != nullptr; }
    bool HasEncoder() const { return m_encoderPtr != nullptr; }
    // The file stopped taking data (disk full, size limit, removed, write
    // error); the recording should be stopped, Stop still finishes the file.
    bool HasFailed() const;

    // Sound that came ahead of the clock and was dropped, and silence put in
    // for sound that never came, in encoder frames.
    int64_t DroppedSoundFrames() const { return m_nDroppedSound; }
    int64_t FilledSoundFrames() const { return m_nFilledSound; }

private:
    void GiveUp(const char* pPath);
    int64_t ElapsedNs() const;
    int64_t PictureIndexNow() const;

    std::unique_ptr<AudioCapture> m_pAudioCapture;
    std::unique_ptr<VideoEncoder> m_encoderPtr;
    int m_nFrameRate = 0;
    // Start of the recording clock, steady-clock nanoseconds; 0 until started.
    std::atomic<int64_t> m_nStartNs{0};
    // Last picture interval of the recording, -1 until MarkEnd.
    std::atomic<int64_t> m_nEndPicture{-1};
    std::atomic<int64_t> m_nDroppedSound{0};
    std::atomic<int64_t> m_nFilledSound{0};
};
