#pragma once

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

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

    // Input overflows PortAudio reported, and the frames of silence put in
    // place of the sound they lost (delivered through the callback like
    // captured sound, so that what follows stays in step).
    int Overflows() const { return m_nOverflows; }
    int64_t FilledFrames() const { return m_nFilledFrames; }

    // PortAudio's stream callback (user data: this object). Public so that
    // what it makes of status flags and capture times can be checked.
    static int StreamCallback(const void* pInput, void* pOutput, unsigned long uFrames,
                              const PaStreamCallbackTimeInfo* pTimeInfo, PaStreamCallbackFlags uStatusFlags,
                              void* pUserData);

private:
    // On PortAudio's thread: the span lost before this buffer, in whole
    // buffers of silence.
    void FillLostSound(const PaStreamCallbackTimeInfo* pTimeInfo, std::chrono::steady_clock::time_point tNow);
    void Close();

    int m_nChannels = 0;
    int m_nSampleRate = 0;
    PaStream* m_pStream = nullptr;
    bool m_bInitialized = false;
    bool m_bStarted = false;
    Callback m_fnCallback;
    // Where the sound stands: frames delivered since the first buffer, and
    // the last buffer's capture time (stream clock), arrival (steady clock)
    // and length, to tell how much an overflow lost.
    int64_t m_nFramesDelivered = 0;
    double m_dPreviousAdcTime = 0;
    std::chrono::steady_clock::time_point m_tPrevious;
    int64_t m_nPreviousFrames = 0;
    std::vector<unsigned char> m_vSilence;
    std::atomic<int> m_nOverflows{0};
    std::atomic<int64_t> m_nFilledFrames{0};
};
