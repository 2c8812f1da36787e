#pragma once

// Test streams for the Android camera benchmarks: made once with the ffmpeg
// tool (moving test picture, libx264, no B-frames, as phones send them) and
// cut into access units with libavformat.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace benchstream
{

using Unit = std::vector<unsigned char>;

inline std::string StreamPath(int nWidth, int nHeight, int nSeconds)
{
    return "/tmp/pavilux-bench-" + std::to_string(nWidth) + "x" + std::to_string(nHeight) + "-30fps-"
           + std::to_string(nSeconds) + "s.h264";
}

// Bit rates a phone uses for these sizes.
inline int BitRate(int nHeight)
{
    return nHeight >= 1080 ? 12000000 : 6000000;
}

inline bool MakeStream(const std::string& strPath, int nWidth, int nHeight, int nSeconds)
{
    struct stat st{};
    if (stat(strPath.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    const std::string strCommand =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(nWidth) + "x"
        + std::to_string(nHeight) + ":rate=30 -t " + std::to_string(nSeconds)
        + " -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 30 -b:v " + std::to_string(BitRate(nHeight))
        + " -pix_fmt yuv420p -f h264 '" + strPath + "'";
    std::fprintf(stderr, "making %s\n", strPath.c_str());
    return std::system(strCommand.c_str()) == 0;
}

// The stream's access units in order, each in byte-stream form.
inline bool LoadUnits(const std::string& strPath, std::vector<Unit>& units)
{
    AVFormatContext* pFormat = nullptr;
    if (avformat_open_input(&pFormat, strPath.c_str(), nullptr, nullptr) < 0)
        return false;
    AVPacket* pPacket = av_packet_alloc();
    while (av_read_frame(pFormat, pPacket) == 0)
    {
        units.emplace_back(pPacket->data, pPacket->data + pPacket->size);
        av_packet_unref(pPacket);
    }
    av_packet_free(&pPacket);
    avformat_close_input(&pFormat);
    return !units.empty();
}

} // namespace benchstream
