// H.264 decoding with BGRA conversion through H264Decoder::Decode, beside
// the ffmpeg tool decoding the same stream single-threaded to BGRA.
//
//   pavilux-bench-h264decode [seconds of 1080p30 stream, default 20] [runs, default 3]

#include "Camera/H264Decoder.h"
#include "android/BenchStream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

extern "C" {
#include <libavutil/log.h>
}

namespace
{

// Seconds on a clock that never steps back. Only differences between two calls mean anything.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds (user + system) of this process or of its finished children:
// steadier than wall time on a machine shared with other work.
double CpuSeconds(int nWho)
{
    rusage usage{};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so it must be read
    // after the command returns.
    getrusage(nWho, &usage);
    // Whole seconds and microseconds are summed apart: 1 s + 0 s and 250000 + 500000 µs give 1.75.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    // Zero, negative or unreadable arguments become 1, so at least one run exists for the medians
    // below.
    const int nSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int nRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    av_log_set_level(AV_LOG_ERROR);

    const std::string strPath = benchstream::StreamPath(1920, 1080, nSeconds);
    std::vector<benchstream::Unit> units;
    if (!benchstream::MakeStream(strPath, 1920, 1080, nSeconds) || !benchstream::LoadUnits(strPath, units))
    {
        std::fprintf(stderr, "no test stream\n");
        return 1;
    }
    std::printf("stream: %s, %zu units, 1920x1080 30 fps, %.1f Mbit/s\n", strPath.c_str(), units.size(),
                benchstream::BitRate(1080) / 1e6);

    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> oursCpu;
    std::vector<double> referenceCpu;
    // Both decoders take turns within each run, so a change in machine load tends to touch both.
    for (int nRun = 0; nRun < nRuns; ++nRun)
    {
        // A new decoder per run carries no state over, and opening it stays outside the measured
        // time.
        H264Decoder decoder;
        if (!decoder.Open(false))
            return 1;
        int nWidth = 0;
        int nHeight = 0;
        int nPictures = 0;
        const double dStart = Now();
        const double dCpuStart = CpuSeconds(RUSAGE_SELF);
        for (const auto& unit : units)
            nPictures += decoder.Decode(unit.data(), int(unit.size()), &nWidth, &nHeight);
        const double dOurs = Now() - dStart;
        // RUSAGE_SELF adds up all threads of this process, so work moved to other threads still
        // counts.
        oursCpu.push_back(CpuSeconds(RUSAGE_SELF) - dCpuStart);
        // Every unit must yield one picture at full size. Otherwise the times would compare
        // unequal work.
        if (nPictures != int(units.size()) || nWidth != 1920 || nHeight != 1080)
        {
            std::fprintf(stderr, "decoded %d pictures of %dx%d\n", nPictures, nWidth, nHeight);
            return 1;
        }
        ours.push_back(dOurs);

        // The null output discards the pictures, while -pix_fmt bgra still forces the colour
        // conversion that H264Decoder is timed with.
        const std::string strCommand =
            "ffmpeg -loglevel error -threads 1 -i '" + strPath + "' -pix_fmt bgra -f null -";
        const double dRefStart = Now();
        const double dRefCpuStart = CpuSeconds(RUSAGE_CHILDREN);
        // system waits for the command, so its CPU time is in the children's total by the next
        // reading. That total grows over the runs, hence the difference.
        if (std::system(strCommand.c_str()) != 0)
            return 1;
        reference.push_back(Now() - dRefStart);
        referenceCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - dRefCpuStart);
        std::printf("run %d: H264Decoder %.3f s wall, %.3f s CPU (%.1f fps); ffmpeg -threads 1 %.3f s wall, "
                    "%.3f s CPU (%.1f fps)\n",
                    nRun + 1, dOurs, oursCpu.back(), units.size() / oursCpu.back(), reference.back(),
                    referenceCpu.back(), units.size() / referenceCpu.back());
    }
    // Takes a copy, so sorting leaves the caller's run order alone. An even count gives the upper
    // middle value: of 4 runs, the third smallest.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double dOurs = median(oursCpu);
    const double dRef = median(referenceCpu);
    // The percentage compares times, so lower is better for H264Decoder: 2.2 s against 2.0 s
    // prints 110.
    std::printf("median CPU time: H264Decoder %.1f fps, ffmpeg %.1f fps; H264Decoder takes %.1f %% of ffmpeg's "
                "time (target: at most 110 %%); wall time %.1f %%\n",
                units.size() / dOurs, units.size() / dRef, 100.0 * dOurs / dRef,
                100.0 * median(ours) / median(reference));
    return 0;
}
