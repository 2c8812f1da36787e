#pragma once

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
    // 4 bytes a pixel: blue, green, red, ignored.
    void AddVideoFrame(const unsigned char* pPixels, int nWidth, int nHeight);
    void OnAudioCaptured(const unsigned char* pData, int nLength);
    // Stops the microphone (after its last callback), then drains the
    // encoders and finishes the file.
    void Stop();

    bool HasSoundCapture() const { return m_pAudioCapture != nullptr; }
    bool HasEncoder() const { return m_encoderPtr != nullptr; }

private:
    void GiveUp(const char* pPath);

    std::unique_ptr<AudioCapture> m_pAudioCapture;
    std::unique_ptr<VideoEncoder> m_encoderPtr;
};
