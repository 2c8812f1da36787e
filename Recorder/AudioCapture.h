#pragma once

#include <portaudio.h>

#include <functional>

// Microphone capture from the system's default input device: interleaved
// signed 16-bit samples, kFramesPerBuffer frames per callback, delivered on
// PortAudio's capture thread.
//
// Every successful Pa_Initialize is paired with one Pa_Terminate, also when
// the stream cannot be opened or started.
class AudioCapture
{
public:
    using Callback = std::function<void(const unsigned char* pData, int nLength)>;
    static constexpr unsigned long kFramesPerBuffer = 1024;

    AudioCapture() = default;
    ~AudioCapture();

    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Opens and starts the stream; false when there is no input device or it
    // cannot be opened or started.
    bool Start(int nChannels, int nSampleRate, Callback fnCallback);
    // Returns after the last callback has finished.
    void Stop();

    bool IsRunning() const { return m_pStream != nullptr && m_bStarted; }

private:
    static int StreamCallback(const void* pInput, void* pOutput, unsigned long uFrames,
                              const PaStreamCallbackTimeInfo* pTimeInfo, PaStreamCallbackFlags uStatusFlags,
                              void* pUserData);
    void Close();

    int m_nChannels = 0;
    int m_nSampleRate = 0;
    PaStream* m_pStream = nullptr;
    bool m_bInitialized = false;
    bool m_bStarted = false;
    Callback m_fnCallback;
};
