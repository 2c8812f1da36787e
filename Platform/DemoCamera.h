#pragma once

// A camera made of software: a document page with lines of text, a grid, a
// moving pointer and a running clock, so that the program shows a live
// picture on a machine without a camera. Listed as a local USB camera when
// enabled by EnableDemoCamera (the program's "--demo-camera") or
// PAVILUX_DEMO_CAMERA=1.

#include "Platform/CaptureService.h"

#include <QImage>

#include <chrono>

namespace Platform
{
constexpr int kDemoCameraWidth = 1280;
constexpr int kDemoCameraHeight = 720;
constexpr int kDemoCameraFps = 30;
constexpr int kDemoCameraVendorID = 0x1234;
constexpr int kDemoCameraProductID = 0x5678;
extern const char* const kDemoCameraName;
extern const char* const kDemoCameraUniqueID;

bool DemoCameraEnabled();
void EnableDemoCamera(bool bEnabled);
CaptureDeviceRef CreateDemoCameraDevice();

// Paints the demo page for a moment of its run into a BGRA picture.
class DemoPagePainter
{
public:
    DemoPagePainter(int nWidth, int nHeight);
    // nElapsedMs: time since the camera started; nFrame: frames so far.
    void Paint(QImage* pTarget, qint64 nElapsedMs, qint64 nFrame) const;

private:
    QImage m_imgPage;  // the still part, painted once
};
} // namespace Platform
