// Local camera frame path, run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_maccam_mac [frames]
// Prints, for a 1280 x 720 BGRA frame, the time of CaptureDelegate::read_frame
// with packed rows (one block copy) and with padded rows (repacked row by
// row), beside a plain memcpy of the same bytes as the reference; then the
// demo camera's painting time per frame beside its frame interval.

#include "Camera/CaptureDelegate.h"
#include "Platform/DemoCamera.h"

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double MicrosecondsPer(Clock::time_point tpStart, int nCount)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - tpStart).count() / nCount;
}

double TimeReadFrame(int nBytesPerRow, int nFrames)
{
    const int nWidth = Platform::kDemoCameraWidth;
    const int nHeight = Platform::kDemoCameraHeight;
    CaptureDelegate delegate;
    auto pImage = std::make_shared<Platform::ImageBuffer>(nWidth, nHeight, nBytesPerRow);
    std::memset(pImage->Data(), 0x80, static_cast<size_t>(nBytesPerRow) * nHeight);
    delegate.captureOutput(nullptr, Platform::SampleBuffer(pImage), nullptr);
    std::vector<unsigned char> vecBuffer(static_cast<size_t>(nBytesPerRow) * nHeight);
    int nSize = static_cast<int>(vecBuffer.size()), nOutWidth = 0, nOutHeight = 0;
    const Clock::time_point tpStart = Clock::now();
    for (int i = 0; i < nFrames; ++i)
        delegate.read_frame(vecBuffer.data(), &nSize, &nOutWidth, &nOutHeight);
    return MicrosecondsPer(tpStart, nFrames);
}

double TimeMemcpy(size_t nBytes, int nFrames)
{
    std::vector<unsigned char> vecSource(nBytes, 0x80), vecTarget(nBytes);
    const Clock::time_point tpStart = Clock::now();
    for (int i = 0; i < nFrames; ++i)
    {
        std::memcpy(vecTarget.data(), vecSource.data(), nBytes);
        vecSource[static_cast<size_t>(i) % nBytes] ^= 1;  // keeps the copies from being folded away
    }
    return MicrosecondsPer(tpStart, nFrames);
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int nFrames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int nWidth = Platform::kDemoCameraWidth;
    const int nHeight = Platform::kDemoCameraHeight;
    const size_t nPacked = static_cast<size_t>(nWidth) * 4 * nHeight;

    std::printf("1280 x 720 BGRA, %d frames, microseconds per frame\n", nFrames);
    std::printf("  memcpy of the frame (reference)   %8.1f\n", TimeMemcpy(nPacked, nFrames));
    std::printf("  read_frame, packed rows           %8.1f\n", TimeReadFrame(nWidth * 4, nFrames));
    std::printf("  read_frame, rows padded by 64     %8.1f\n", TimeReadFrame(nWidth * 4 + 64, nFrames));

    Platform::DemoPagePainter painter(nWidth, nHeight);
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    const int nPaints = std::max(1, nFrames / 10);
    const Clock::time_point tpStart = Clock::now();
    for (int i = 0; i < nPaints; ++i)
        painter.Paint(&image, i * 33, i);
    std::printf("demo camera, %d frames, microseconds per frame\n", nPaints);
    std::printf("  frame interval at %d fps (budget)   %8.1f\n", Platform::kDemoCameraFps,
                1e6 / Platform::kDemoCameraFps);
    std::printf("  painting one frame                %8.1f\n", MicrosecondsPer(tpStart, nPaints));
    return 0;
}
