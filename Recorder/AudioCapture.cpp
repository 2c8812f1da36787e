#include "Recorder/AudioCapture.h"

AudioCapture::~AudioCapture()
{
    Close();
    m_fnCallback = nullptr;
}

int AudioCapture::StreamCallback(const void* pInput, void*, unsigned long uFrames, const PaStreamCallbackTimeInfo*,
                                 PaStreamCallbackFlags, void* pUserData)
{
    AudioCapture* pThis = static_cast<AudioCapture*>(pUserData);
    if (pThis->m_fnCallback && pInput)
        pThis->m_fnCallback(static_cast<const unsigned char*>(pInput),
                            static_cast<int>(uFrames * pThis->m_nChannels * sizeof(short)));
    return paContinue;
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
        Pa_StopStream(m_pStream);
    m_bStarted = false;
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
