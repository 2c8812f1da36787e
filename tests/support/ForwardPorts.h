#pragma once

// The discovery's first local ports (15000, 25544, 35545, 48080 and the nine
// above each) moved to a region that is free on this machine right now, so
// that a program holding one of the usual ports (an adb forward, a web
// server) does not fail the tests.

#include "Camera/AndroidUsbDevices.h"
#include "Camera/MacADBDelegates.h"

#include <unistd.h>

namespace forwardports
{
constexpr uint16_t kDevicePorts[] = {5000, 5544, 5545, 8080};

inline bool RegionFree(int nOffset)
{
    for (uint16_t uDevicePort : kDevicePorts)
    {
        AndroidUsbDevices::SetLocalPortOffset(0);
        const int nFirst = AndroidUsbDevices::FirstLocalPort(uDevicePort) + nOffset;
        for (int nPort = nFirst; nPort < nFirst + 10; ++nPort)
            if (nPort > 65535 || MacADBDelegates::IsLocalPortTaken(nPort))
                return false;
    }
    return true;
}

// Sets the offset for the whole process; false when no free region was found.
inline bool UseFreeRegion()
{
    // Started from the process id, so that tests running side by side
    // rarely pick the same region.
    const int nStart = static_cast<int>(::getpid() % 700);
    for (int i = 0; i < 700; ++i)
    {
        const int nOffset = 1000 + ((nStart + i) % 700) * 20;
        if (RegionFree(nOffset))
        {
            AndroidUsbDevices::SetLocalPortOffset(nOffset);
            return true;
        }
    }
    return false;
}

// The first local port for a device port, with the offset in force.
inline int First(uint16_t uDevicePort)
{
    return AndroidUsbDevices::FirstLocalPort(uDevicePort);
}
} // namespace forwardports
