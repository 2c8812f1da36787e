#pragma once

#include "BuildConfig.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

class ICamera;
class IADBDelegates;

// Finds the Android devices adb lists, forwards each one's service ports to
// local ports of its own through the adb bridge (addressed by its serial),
// and offers each device to the device manager as one more camera, named by
// its model ("[USB Device]" when adb names none), with the serial added
// where two share a name. adb's order is kept.
//
// A discovery thread runs the first scan at construction, then scans again
// now and then, when the bridge reports a change, and when a camera of a
// device is opened (again), which has its forwards checked. A scan asks adb
// for its devices; only a device that is new, came back, lost its forwards
// or still misses some is forwarded, so a steady state costs one adb run per
// scan. The device manager lists these entries behind its local cameras
// (index 0 here is the first index past them).
class AndroidUsbDevices
{
public:
    static constexpr const char* kDeviceName = "[USB Device]";
    // Device ports forwarded for every device, in this order.
    static constexpr uint16_t kCommandPort = 5000;
    static constexpr uint16_t kVideoPort = 5544;

#if defined(PAVILUX_MAC)
    // With the build's own bridge (the adb tool).
    AndroidUsbDevices();
#endif
    // With the given bridge, which this object takes over and ends with
    // Release. Null: no bridge, nothing is ever listed.
    explicit AndroidUsbDevices(IADBDelegates* pBridge);
    // Stops the discovery. A bridge command in progress that cannot be ended
    // (the Windows build's library offers no way) is not waited for longer
    // than kStopWaitMs: its thread is left to finish by itself and keeps the
    // bridge, which then stays loaded until the program ends.
    virtual ~AndroidUsbDevices();
    static constexpr int kStopWaitMs = 300;

    AndroidUsbDevices(const AndroidUsbDevices&) = delete;
    AndroidUsbDevices& operator=(const AndroidUsbDevices&) = delete;

    // How long the first WaitFirstScan waits at most; later ones do not wait
    // for a first scan that is still running (it goes on in the background).
    static constexpr int kFirstScanWaitMs = 3000;
    // How often the adb tool (the macOS build's bridge) is asked again, as it
    // reports no changes of its own.
    static constexpr int kPollIntervalMs = 2000;
    // How often a bridge library is asked again: it answers from what its own
    // watcher found, so this runs no more adb than the watcher does.
    static constexpr int kLibraryPollIntervalMs = 1000;
    // Forwards of a device are checked at most this often when its camera is
    // opened again and again.
    static constexpr int kCheckGapMs = 1000;

    // Returns once the first scan has finished (at once without a bridge),
    // or after kFirstScanWaitMs.
    void WaitFirstScan();
    bool IsFirstScanDone() const;
    int GetDeviceCount();
    const char* GetCameraName(int nIndex);
    int FindCamera(const char* pName);
    // An opened camera reached through the device's forwarded ports, or null.
    // The entry and its ports are read together: never a camera on ports
    // that a rescan is taking away, nor one without any port. The device's
    // forwards are checked by the discovery soon after.
    ICamera* CreateCamera(int nIndex, int nReserved);
    // adb's serial of listed device nIndex; empty past the end.
    std::string GetSerial(int nIndex);
#if defined(PAVILUX_MAC)
    // The network camera of the settings dialog (g_strNetworkCameraIP,
    // g_uCommandPort, g_uVideoPort), opened, or null.
    ICamera* CreateNetworkCamera(int nReserved);
#endif

    // Local port forwarded to a device port of listed device nIndex; 0 when
    // it has none.
    uint16_t GetDeviceLocalPort(int nIndex, uint16_t uDevicePort);
    // The same for the first listed device.
    uint16_t GetLocalPort(uint16_t uDevicePort) { return GetDeviceLocalPort(0, uDevicePort); }

    // The change callback handed to the bridge; process-wide.
    static void OnDeviceChanged(int nValue);
    static unsigned int GetChangeCount();

    // First local port tried for a device port.
    static uint16_t FirstLocalPort(uint16_t uDevicePort);
    // Moves every first local port by nOffset, so that tests need no fixed
    // ports free. 0 in the program.
    static void SetLocalPortOffset(int nOffset);

protected:
    // Creates an AndroidCamera and opens it; null (camera released) on failure.
    virtual ICamera* OpenAndroidCamera(const char* pAddress, uint16_t uCommandPort, uint16_t uVideoPort,
                                       int nReserved);

private:
    // What the discovery thread works on. Shared with that thread, so that a
    // thread stuck in a bridge command that cannot be ended may outlive this
    // object (see the destructor).
    struct Discovery;

    std::shared_ptr<Discovery> m_pDiscovery;
    std::thread* m_pThread = nullptr;
    std::atomic<bool> m_bFirstWaitSpent{false};
    // Names handed out, by index: each stays valid until the next call for its index.
    std::map<int, std::string> m_mapNames;

    static std::atomic<unsigned int> s_uChangeCount;
    static std::atomic<int> s_nLastChangeValue;
    static std::atomic<int> s_nLocalPortOffset;
};
