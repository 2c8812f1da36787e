#pragma once

// Doubles for the tests of the Android discovery and the device managers: a
// bridge that reports a fixed device status, and a camera that only counts
// its releases.

#include "Camera/IADBDelegates.h"
#include "ICamera.h"

namespace testdoubles
{
// An adb bridge whose start reports nStatus (0: a device is attached);
// everything else succeeds.
class StatusBridge final : public IADBDelegates
{
public:
    explicit StatusBridge(int nStatus) : m_nStatus(nStatus) {}
    bool Load() override { return true; }
    void Unload() override {}
    int AppInitialize(ADBChangeCallback, int, bool) override { return m_nStatus; }
    bool RedirectTcpPort(int, int) override { return true; }
    bool RedirectUdpPort(int, int) override { return true; }
    bool RemovePort(int) override { return true; }
    bool RemoveAll() override { return true; }
    const char* GetDeviceName() override { return "phone"; }
    // The attached device without a model (named "[USB Device]"), nothing forwarded yet.
    const char* ListDevices() override
    {
        return m_nStatus == 0 ? "List of devices attached\n0123456789ABCDEF\tdevice\n\n" : "List of devices attached\n\n";
    }
    const char* ListForwards() override { return "\n"; }
    bool RedirectDeviceTcpPort(const char*, int, int) override { return true; }
    bool RemoveDevicePort(const char*, int) override { return true; }
    void Release() override { delete this; }

private:
    ~StatusBridge() = default;
    int m_nStatus;
};

// An opened camera without pictures or controls; counts its releases in
// *pnReleased when given.
class MarkerCamera final : public ICamera
{
public:
    explicit MarkerCamera(int* pnReleased = nullptr) : m_pnReleased(pnReleased) {}
    bool GetFrame(unsigned char**, int*, int*, int*) override { return false; }
    void ReleaseFrame() override {}
    bool IsOpened() override { return true; }
    void Release() override
    {
        if (m_pnReleased)
            ++*m_pnReleased;
        delete this;
    }
    bool Auto() override { return false; }
    bool LedOn() override { return false; }
    bool LedOff() override { return false; }
    bool ZoomIn() override { return false; }
    bool ZoomOut() override { return false; }
    bool Brighten() override { return false; }
    bool Darken() override { return false; }
    bool FocusFar() override { return false; }
    bool FocusNear() override { return false; }
    bool Rotate() override { return false; }
    bool Mirror() override { return false; }
    bool Negative() override { return false; }
    bool BlackWhite() override { return false; }
    bool SpareControl() override { return false; }
    bool Freeze() override { return false; }
    bool Mosaic() override { return false; }
    bool StopAdjust() override { return false; }

private:
    ~MarkerCamera() = default;
    int* m_pnReleased;
};
} // namespace testdoubles
