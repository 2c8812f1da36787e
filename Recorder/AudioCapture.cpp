#include "Recorder/AudioCapture.h"

#include <QtGlobal>

#include <algorithm>

AudioCapture::~AudioCapture()
{
    Close();
    m_fnCallback = nullptr;
}

int AudioCapture::StreamCallback(const void* pInput, void*, unsigned long uFrames,
                                 const PaStreamCallbackTimeInfo* pTimeInfo, PaStreamCallbackFlags uStatusFlags,
                                 void* pUserData)
{
    AudioCapture* pThis = static_cast<AudioCapture*>(pUserData);
    if (!pThis->m_fnCallback || !pInput)
        return paContinue;
    const std::chrono::steady_clock::time_point tNow = std::chrono::steady_clock::now();
    if (pThis->m_nFramesDelivered > 0 && (uStatusFlags & paInputOverflow))
        pThis->FillLostSound(pTimeInfo, tNow);
    pThis->m_fnCallback(static_cast<const unsigned char*>(pInput),
                        static_cast<int>(uFrames * pThis->m_nChannels * sizeof(short)));
    pThis->m_nFramesDelivered += static_cast<int64_t>(uFrames);
    // The last buffer's capture time, arrival and length: the next one
    // should follow right after it.
    pThis->m_dPreviousAdcTime = pTimeInfo ? pTimeInfo->inputBufferAdcTime : 0;
    pThis->m_tPrevious = tNow;
    pThis->m_nPreviousFrames = static_cast<int64_t>(uFrames);
    return paContinue;
}

void AudioCapture::FillLostSound(const PaStreamCallbackTimeInfo* pTimeInfo,
                                 std::chrono::steady_clock::time_point tNow)
{
    ++m_nOverflows;
    // Where this buffer should start if nothing had been lost, against where
    // it does: by the capture times when the host gives them, else by the
    // arrival times. Measured from the buffer before, not from the first:
    // the microphone's clock drifts from the computer's, and that drift,
    // summed over the recording, is no lost sound.
    double dLateSeconds = 0;
    const double dPrevious = static_cast<double>(m_nPreviousFrames) / m_nSampleRate;
    const double dAdc = pTimeInfo ? pTimeInfo->inputBufferAdcTime : 0;
    if (dAdc > 0 && m_dPreviousAdcTime > 0)
        dLateSeconds = dAdc - m_dPreviousAdcTime - dPrevious;
    else
        dLateSeconds = std::chrono::duration<double>(tNow - m_tPrevious).count() - dPrevious;
    const int64_t nLost = static_cast<int64_t>(dLateSeconds * m_nSampleRate);
    // Whole buffers, as the callback always delivers; at most a minute.
    const int64_t nBuffers = std::min<int64_t>((nLost + kFramesPerBuffer / 2) / kFramesPerBuffer,
                                               60 * m_nSampleRate / kFramesPerBuffer);
    for (int64_t i = 0; i < nBuffers; ++i)
        m_fnCallback(m_vSilence.data(), static_cast<int>(m_vSilence.size()));
    if (nBuffers > 0)
    {
        m_nFramesDelivered += nBuffers * kFramesPerBuffer;
        m_nFilledFrames += nBuffers * kFramesPerBuffer;
    }
}

bool AudioCapture::Start(int nChannels, int nSampleRate, Callback fnCallback)
{
    // A second start begins from a closed device and a released library.
    Close();
    m_fnCallback = nullptr;
    if (nChannels <= 0 || nSampleRate <= 0)
        return false;

    if (Pa_Initialize() != paNoError)
        return false;
    m_bInitialized = true;

    const PaDeviceIndex nDevice = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* pInfo = nDevice != paNoDevice ? Pa_GetDeviceInfo(nDevice) : nullptr;
    if (!pInfo)
    {
        Close();
        return false;
    }

    PaStreamParameters input = {};
    input.device = nDevice;
    input.channelCount = nChannels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = pInfo->defaultLowInputLatency;
    input.hostApiSpecificStreamInfo = nullptr;

    if (Pa_OpenStream(&m_pStream, &input, nullptr, nSampleRate, kFramesPerBuffer, paClipOff,
                      &AudioCapture::StreamCallback, this)
        != paNoError)
    {
        m_pStream = nullptr;
        Close();
        return false;
    }

    m_nChannels = nChannels;
    m_nSampleRate = nSampleRate;
    m_nFramesDelivered = 0;
    m_nOverflows = 0;
    m_nFilledFrames = 0;
    m_vSilence.assign(kFramesPerBuffer * static_cast<size_t>(nChannels) * sizeof(short), 0);
    m_fnCallback = std::move(fnCallback);
    if (Pa_StartStream(m_pStream) != paNoError)
    {
        Close();
        m_fnCallback = nullptr;
        return false;
    }
    m_bStarted = true;
    return true;
}

void AudioCapture::Stop()
{
    if (m_pStream && m_bStarted)
    {
        Pa_StopStream(m_pStream);
        // Told here, not on PortAudio's real-time thread.
        if (m_nOverflows > 0)
            qWarning("Microphone: %d input overflows, %lld ms of lost sound replaced by silence", m_nOverflows.load(),
                     static_cast<long long>(m_nFilledFrames * 1000 / std::max(m_nSampleRate, 1)));
    }
    m_bStarted = false;
    // A stream started again begins a new timeline.
    m_nFramesDelivered = 0;
}

void AudioCapture::Close()
{
    if (m_pStream)
    {
        Stop();
        Pa_CloseStream(m_pStream);
        m_pStream = nullptr;
    }
    if (m_bInitialized)
    {
        Pa_Terminate();
        m_bInitialized = false;
    }
}
