// Resident memory of the Android camera while it streams 1080p30, first
// with a live view that takes each picture briefly (the reference), then
// with one that holds the frame lock most of the time, so that decoding
// falls far behind the stream. Memory must stay bounded in both.
//
//   pavilux-bench-cammemory [seconds per phase, default 60]

#include "Camera/AndroidCamera.h"
#include "android/BenchStream.h"
#include "android/VideoServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

// Returns -1 when no VmRSS line can be read.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
    {
        // rfind with position 0 only tests the start of the line. atol then skips the blanks after
        // the colon and stops at the unit, so "VmRSS:   51200 kB" gives 51200.
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::atol(strLine.c_str() + 6);
    }
    return -1;
}

// Runs one live view against a fresh server and camera. Declaring the server first keeps it alive
// until the camera has been released at the end.
void Phase(const char* pName, const std::vector<benchstream::Unit>& units, int nSeconds, int nHoldMs)
{
    BenchVideoServer server(units, 30, true);
    AndroidCamera* pCamera = new AndroidCamera();
    if (!pCamera->Open("127.0.0.1", 0, server.Port(), 0))
    {
        pCamera->Release();
        return;
    }
    long nMin = -1;
    long nMax = 0;
    long nAfterWarmup = 0;
    size_t uMostQueued = 0;
    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start + std::chrono::seconds(5);
    // The limit is tested once per turn, so a phase can overrun by one hold plus the 50 ms pause.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(nSeconds))
    {
        // The live view: polls every 50 ms and keeps the frame nHoldMs.
        unsigned char* pBuffer = nullptr;
        int nSize = 0;
        int nWidth = 0;
        int nHeight = 0;
        // ReleaseFrame is called only after a GetFrame that succeeded. A failed poll skips the
        // hold and just waits the 50 ms.
        if (pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(nHoldMs));
            pCamera->ReleaseFrame();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Sampled right after the pause, once per turn: about every 51 ms with a 1 ms hold, every
        // 450 ms with a 400 ms hold.
        uMostQueued = std::max(uMostQueued, pCamera->GetQueuedBytes());
        const long nRss = ResidentKiB();
        nMax = std::max(nMax, nRss);
        nMin = nMin < 0 ? nRss : std::min(nMin, nRss);
        if (std::chrono::steady_clock::now() >= nextReport)
        {
            // The first report, due after 5 s, sets the baseline that the summary compares with
            // the end value.
            if (nAfterWarmup == 0)
                nAfterWarmup = nRss;
            std::printf("  %s %3lld s: RSS %ld KiB, queue %zu KiB, units %llu, pictures %llu, dropped %llu\n", pName,
                        (long long)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now()
                                                                                    - start).count(),
                        nRss, pCamera->GetQueuedBytes() / 1024, (unsigned long long)pCamera->GetUnitsReceived(),
                        (unsigned long long)pCamera->GetPicturesDecoded(),
                        (unsigned long long)pCamera->GetUnitsDropped());
            std::fflush(stdout);
            // Stepping from the due time rather than from now keeps a late report from delaying
            // the later ones.
            nextReport += std::chrono::seconds(5);
        }
    }
    // Read while the camera is still open, so its queue and decoder count.
    const long nEnd = ResidentKiB();
    std::printf("%s: RSS after 5 s %ld KiB, at the end %ld KiB, largest %ld KiB; largest queue %zu KiB; "
                "units %llu, pictures %llu, dropped %llu\n",
                pName, nAfterWarmup, nEnd, nMax, uMostQueued / 1024, (unsigned long long)pCamera->GetUnitsReceived(),
                (unsigned long long)pCamera->GetPicturesDecoded(), (unsigned long long)pCamera->GetUnitsDropped());
    pCamera->Release();
}

} // namespace

int main(int argc, char* argv[])
{
    // At least 5 s, when the first report falls due. Text that atoi cannot read gives 0 and so 5
    // as well.
    const int nSeconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    av_log_set_level(AV_LOG_ERROR);
    const std::string strPath = benchstream::StreamPath(1920, 1080, 10);
    std::vector<benchstream::Unit> units;
    // Loading is tried only once the stream has been made. Path, size and length must match in
    // these calls.
    if (!benchstream::MakeStream(strPath, 1920, 1080, 10) || !benchstream::LoadUnits(strPath, units))
        return 1;
    std::printf("1080p30 at %.0f Mbit/s, looped; %d s per phase; queue limit %zu units / %zu MiB\n",
                benchstream::BitRate(1080) / 1e6, nSeconds, AndroidCamera::kMaxQueuedUnits,
                AndroidCamera::kMaxQueuedBytes >> 20);
    // Both phases share one process, so the second starts with whatever memory the first left
    // resident.
    Phase("live view takes each frame briefly", units, nSeconds, 1);
    Phase("live view holds the frame 400 ms of every 450 ms", units, nSeconds, 400);
    return 0;
}
