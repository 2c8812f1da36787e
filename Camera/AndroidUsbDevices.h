#pragma once

#include "BuildConfig.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class ICamera;
class IADBDelegates;

// Finds an Android device attached over USB, forwards its service ports to
// local ports through the adb bridge, and offers it to the device manager as
// one more camera, "[USB Device]". At most one device is handled.
//
// A discovery thread runs the first scan at construction and rescans when
// the bridge reports a change. The device manager lists this entry behind
// its local cameras (index 0 here is the first index past them).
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
    virtual ~AndroidUsbDevices();

    AndroidUsbDevices(const AndroidUsbDevices&) = delete;
    AndroidUsbDevices& operator=(const AndroidUsbDevices&) = delete;

    // Returns once the first scan has finished (at once without a bridge).
    void WaitFirstScan();
    int GetDeviceCount();
    const char* GetCameraName(int nIndex);
    int FindCamera(const char* pName);
    // An opened camera reached through the forwarded ports, or null.
    ICamera* CreateCamera(int nIndex, int nReserved);
#if defined(PAVILUX_MAC)
    // The network camera of the settings dialog (g_strNetworkCameraIP,
    // g_uCommandPort, g_uVideoPort), opened, or null.
    ICamera* CreateNetworkCamera(int nReserved);
#endif

    // Local port forwarded to a device port by the last forwarding pass;
    // 0 when it has none.
    uint16_t GetLocalPort(uint16_t uDevicePort);

    // The change callback handed to the bridge; process-wide.
    static void OnDeviceChanged(int nValue);
    static unsigned int GetChangeCount();

    // First local port tried for a device port.
    static uint16_t FirstLocalPort(uint16_t uDevicePort);

protected:
    // Creates an AndroidCamera and opens it; null (camera released) on failure.
    virtual ICamera* OpenAndroidCamera(const char* pAddress, uint16_t uCommandPort, uint16_t uVideoPort,
                                       int nReserved);

private:
    void Run();
    void FirstScan();
    void Rescan();
    void ForwardAll();
    void ForwardPort(uint16_t uDevicePort);
    void ClearPortMap();

    IADBDelegates* m_pBridge = nullptr;
    std::atomic<bool> m_bReady{false};
    char m_szName[64];
    std::mutex m_mutexPortMap;
    std::map<uint16_t, uint16_t> m_mapPorts;   // device port -> local port
    std::thread* m_pThread = nullptr;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bFirstScanDone{false};
    unsigned int m_uSeenChangeCount = 0;        // discovery thread only

    static std::atomic<unsigned int> s_uChangeCount;
    static std::atomic<int> s_nLastChangeValue;
};
