#pragma once

// Reading pictures from a camera in the local capture tests of both builds.

#include "ICamera.h"

#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>

namespace testcam
{
// The next picture, copied; a null image when none came in time.
inline QImage NextPicture(ICamera* pCamera, int nTimeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nTimeoutMs)
    {
        unsigned char* pBuffer = nullptr;
        int nSize = 0, nWidth = 0, nHeight = 0;
        if (pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        {
            QImage image = QImage(pBuffer, nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32).copy();
            pCamera->ReleaseFrame();
            return image;
        }
        QTest::qWait(10);
    }
    return QImage();
}

// One look as the live view takes it: a picture, if any, is released at once.
inline void PollFrame(ICamera* pCamera)
{
    unsigned char* pBuffer = nullptr;
    int nSize = 0, nWidth = 0, nHeight = 0;
    if (pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        pCamera->ReleaseFrame();
}

inline bool Near(QRgb a, QRgb b, int nTolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= nTolerance && std::abs(qGreen(a) - qGreen(b)) <= nTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= nTolerance;
}

// Released when the test ends, also when a check fails half-way.
struct CameraReleaser
{
    void operator()(ICamera* pCamera) const
    {
        if (pCamera)
            pCamera->Release();
    }
};
using CameraPtr = std::unique_ptr<ICamera, CameraReleaser>;

inline double TimedMs(const std::function<void()>& fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return timer.nsecsElapsed() / 1e6;
}
} // namespace testcam
