// Latency of the Android camera: from a unit's last byte written to the
// video socket (loopback) to its picture being available to GetFrame, at
// 720p30 and 1080p30. Target: p95 below one frame interval (33.3 ms).
//
//   pavilux-bench-camlatency [seconds per size, default 10]

#include "Camera/AndroidCamera.h"
#include "android/BenchStream.h"
#include "android/VideoServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

// User plus system time of the whole process, all threads together.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Plays the stream once through a real connection and polls the camera's picture counter, then
// pairs each picture with the send time of its unit. False when the stream, the camera or the
// pictures are lacking.
bool Measure(int nWidth, int nHeight, int nSeconds)
{
    const std::string strPath = benchstream::StreamPath(nWidth, nHeight, nSeconds);
    std::vector<benchstream::Unit> units;
    if (!benchstream::MakeStream(strPath, nWidth, nHeight, nSeconds) || !benchstream::LoadUnits(strPath, units))
        return false;

    const double dCpuStart = CpuSeconds();
    BenchVideoServer server(units, 30, false);
    // Must precede Open, since sending starts as soon as the camera connects.
    server.Reserve(units.size());
    AndroidCamera* pCamera = new AndroidCamera();
    if (!pCamera->Open("127.0.0.1", 0, server.Port(), 0))
    {
        pCamera->Release();
        return false;
    }

    // The first unit carries the parameter sets and primes the decoder;
    // picture k is that of unit k.
    std::vector<BenchVideoServer::Clock::time_point> published(units.size());
    uint64_t uSeen = 0;
    // Five seconds beyond the stream's length, so that lost pictures cannot keep the loop waiting
    // forever.
    const auto end = BenchVideoServer::Clock::now() + std::chrono::seconds(nSeconds + 5);
    while (uSeen + 1 < units.size() && BenchVideoServer::Clock::now() < end)
    {
        const uint64_t uNow = pCamera->GetPicturesDecoded();
        if (uNow != uSeen)
        {
            const auto t = BenchVideoServer::Clock::now();
            // Pictures that came between two polls share one time: going from 4 to 7 stamps 5, 6
            // and 7.
            for (uint64_t k = uSeen + 1; k <= uNow && k < published.size(); ++k)
                published[k] = t;
            uSeen = uNow;
        }
        // The poll interval is part of the measured latency, so it is kept far below a frame
        // interval.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Read before Release, after which the camera is no longer used.
    const uint64_t uDropped = pCamera->GetUnitsDropped();
    pCamera->Release();
    const double dCpu = CpuSeconds() - dCpuStart;

    std::vector<double> latencies;
    for (size_t k = 1; k < units.size(); ++k)
    {
        // A time never set means the picture was not seen before the deadline; it is left out of
        // the latencies.
        if (published[k] == BenchVideoServer::Clock::time_point())
            continue;
        latencies.push_back(std::chrono::duration<double, std::milli>(published[k] - server.SentAt(k)).count());
    }
    if (latencies.empty())
        return false;
    std::sort(latencies.begin(), latencies.end());
    // With 299 sorted values p95 takes index 284 (0.95 * 299 = 284.05, cut down). The min keeps
    // the index inside the list for p = 1.
    auto pct = [&](double p) { return latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))]; };
    std::printf("%dx%d 30 fps: %zu pictures, %llu dropped; latency p50 %.1f ms, p95 %.1f ms, max %.1f ms "
                "(frame interval 33.3 ms); CPU %.1f ms per picture (sender and poller included)\n",
                nWidth, nHeight, latencies.size(), (unsigned long long)uDropped, pct(0.50), pct(0.95),
                latencies.back(), 1000.0 * dCpu / double(units.size()));
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Text that is no number reads as 0 and is raised to 2 seconds.
    const int nSeconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    av_log_set_level(AV_LOG_ERROR);
    bool bOk = Measure(1280, 720, nSeconds);
    // Measure stands before bOk so that the second size runs even when the first failed.
    bOk = Measure(1920, 1080, nSeconds) && bOk;
    return bOk ? 0 : 1;
}
