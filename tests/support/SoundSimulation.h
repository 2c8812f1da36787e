#pragma once

// A recording fed directly, faster than real time: the writer's clock is
// driven by hand, a microphone whose clock runs fast or slow against it
// delivers a tone in 1024-frame buffers a little after capture, pictures
// come every interval. The tone's level steps (smoothly) at known samples,
// so where the sound landed in the file can be measured against when it
// was captured.

#include "Recorder/VideoWriter.h"

#include <QString>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace SoundSimulation
{
constexpr int kRate = 48000;
constexpr int kFrames = 1024;
constexpr double kHigh = 12000;
constexpr double kLow = 4000;
// A level step every kMarkerSeconds of microphone samples, the first at
// kFirstMarker; each step is a 20 ms raised-cosine ramp centred there.
constexpr double kMarkerSeconds = 5.0;
constexpr double kFirstMarker = 2.5;
constexpr double kRampSeconds = 0.02;

struct Case
{
    double dMicRate = 1.0;    // microphone samples per clock second / 48000
    double dSeconds = 60;     // clock seconds recorded
    double dStallAt = -1;     // the capture thread stalls here (clock seconds) ...
    double dStallFor = 0.3;   // ... this long, then delivers everything
    double dCatchUp = 0;      // ... at this many times real time (0: at once)
    int nFrameRate = 10;
    bool bPictures = true;
};

inline double Level(int64_t nSample)
{
    const double dT = double(nSample) / kRate;
    const int nMarker = static_cast<int>(std::floor((dT - kFirstMarker) / kMarkerSeconds + 0.5));
    // Level before marker 0 is high; after each marker it flips.
    auto levelAfter = [](int n) { return n % 2 == 0 ? kLow : kHigh; };
    const double dCentre = kFirstMarker + nMarker * kMarkerSeconds;
    const double dBefore = nMarker <= 0 ? kHigh : levelAfter(nMarker - 1);
    const double dAfter = nMarker < 0 ? kHigh : levelAfter(nMarker);
    if (nMarker < 0 || dT <= dCentre - kRampSeconds / 2)
        return nMarker < 0 ? kHigh : (dT < dCentre ? dBefore : dAfter);
    if (dT >= dCentre + kRampSeconds / 2)
        return dAfter;
    const double dX = (dT - (dCentre - kRampSeconds / 2)) / kRampSeconds;
    return dBefore + (dAfter - dBefore) * (1 - std::cos(M_PI * dX)) / 2;
}

// Clock time of marker n in a recording of this case: when its sample was
// captured.
inline double MarkerClockTime(const Case& c, int n)
{
    return (kFirstMarker + n * kMarkerSeconds) / c.dMicRate;
}

inline short Sample(int64_t nSample)
{
    return static_cast<short>(Level(nSample) * std::sin(2 * M_PI * 440.0 * double(nSample) / kRate));
}

// Runs the case into a started writer (clock from *pNow, no microphone) and
// stops it. pPictures: pictures handed in.
inline void Run(VideoWriter& writer, std::atomic<int64_t>* pNow, const Case& c, int* pPictures = nullptr,
                double* pStopMs = nullptr)
{
    std::vector<unsigned char> picture(64 * 48 * 4, 100);
    std::vector<short> buffer(kFrames * 2);
    uint32_t uRandom = 12345;
    const int64_t nPictureNs = 1000000000LL / c.nFrameRate;
    int64_t nNextPicture = 0;
    int nPictures = 0;
    int64_t nSample = 0;
    int64_t nLastArrival = 0;
    const double dBufferSeconds = double(kFrames) / kRate / c.dMicRate;
    for (int64_t i = 0;; ++i)
    {
        const double dCaptured = (i + 1) * dBufferSeconds;
        if (dCaptured > c.dSeconds)
            break;
        uRandom = uRandom * 1664525u + 1013904223u;
        double dArrival = dCaptured + 0.003 + (uRandom >> 8) % 10000 / 1e6;  // 3 to 13 ms after capture
        if (c.dStallAt >= 0 && c.dCatchUp > 0 && dCaptured >= c.dStallAt)
            dArrival = std::max(dArrival, c.dStallAt + c.dStallFor + (dCaptured - c.dStallAt) / c.dCatchUp);
        else if (c.dStallAt >= 0 && dCaptured >= c.dStallAt && dCaptured < c.dStallAt + c.dStallFor)
            dArrival = c.dStallAt + c.dStallFor + 0.003;
        const int64_t nArrival = std::max(nLastArrival, static_cast<int64_t>(dArrival * 1e9));
        nLastArrival = nArrival;
        while (c.bPictures && nNextPicture <= nArrival)
        {
            pNow->store(nNextPicture);
            if (writer.AddVideoFrame(picture.data(), 64, 48))
                ++nPictures;
            nNextPicture += nPictureNs;
        }
        for (int j = 0; j < kFrames; ++j, ++nSample)
        {
            const short nValue = Sample(nSample);
            buffer[2 * j] = nValue;
            buffer[2 * j + 1] = nValue;
        }
        pNow->store(nArrival);
        writer.OnAudioCaptured(reinterpret_cast<const unsigned char*>(buffer.data()), kFrames * 4);
        // Faster than real time, but never faster than the sound thread.
        while (writer.QueuedSound() > 100)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    while (c.bPictures && nNextPicture <= static_cast<int64_t>(c.dSeconds * 1e9))
    {
        pNow->store(nNextPicture);
        if (writer.AddVideoFrame(picture.data(), 64, 48))
            ++nPictures;
        nNextPicture += nPictureNs;
    }
    pNow->store(static_cast<int64_t>(c.dSeconds * 1e9));
    const auto tStop = std::chrono::steady_clock::now();
    writer.Stop();
    if (pStopMs)
        *pStopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStop).count();
    if (pPictures)
        *pPictures = nPictures;
}
} // namespace SoundSimulation
