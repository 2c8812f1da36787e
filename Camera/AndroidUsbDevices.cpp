#include "Camera/AndroidUsbDevices.h"

#include "Camera/AndroidCamera.h"
#include "Camera/IADBDelegates.h"
#include "ICamera.h"

#include "Camera/MacADBDelegates.h"
#if defined(PAVILUX_MAC)
#include "Globals.h"
#endif

#include <QDebug>
#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

// Silent unless switched on: QT_LOGGING_RULES="pavilux.discovery.debug=true".
Q_LOGGING_CATEGORY(lcDiscovery, "pavilux.discovery", QtInfoMsg)

std::atomic<unsigned int> AndroidUsbDevices::s_uChangeCount{0};
std::atomic<int> AndroidUsbDevices::s_nLastChangeValue{0};
std::atomic<int> AndroidUsbDevices::s_nLocalPortOffset{0};

namespace
{

// Device ports forwarded for every device, in this order.
constexpr uint16_t kForwardedPorts[] = {5000, 5544, 5545, 8080};
// Local ports tried per device port: the first one and the next nine.
constexpr int kPortsTried = 10;

} // namespace

struct AndroidUsbDevices::Discovery
{
    explicit Discovery(IADBDelegates* pBridgeIn) : pBridge(pBridgeIn) {}
    ~Discovery()
    {
        // An abandoned discovery keeps its bridge: the library may still be
        // busy, and it ends with the program.
        if (pBridge && !bAbandoned)
            pBridge->Release();
    }

    void Run();
    void FirstScan();
    void Rescan(bool bPolled);
    // Forwards the four ports and lists the device when at least the command
    // or the video port could be had.
    void ForwardAll();
    void ForgetDevice();
    // A bridge command had to be ended after its time-out, or the discovery
    // is stopping: this scan stops.
    bool BridgeHung() const;
    // Sleeps up to nMs, or less when the discovery is stopping.
    void Pause(int nMs);
    void ForwardPort(uint16_t uDevicePort);
    void ClearPortMap();
    // Asks the thread to stop and waits for its end: at most nMs when the
    // bridge cannot end a command in progress. False: still running.
    bool Stop(int nMs);

    IADBDelegates* pBridge = nullptr;
    bool bPolling = false;                      // the bridge reports no changes
    std::atomic<bool> bAbandoned{false};        // set before the thread is let go
    // Written together under mutexPortMap; ready is also read alone.
    std::atomic<bool> bReady{false};
    std::mutex mutexPortMap;
    std::map<uint16_t, uint16_t> mapPorts;      // device port -> local port
    std::atomic<bool> bFirstScanDone{false};
    unsigned int uSeenChangeCount = 0;          // discovery thread only
    std::mutex mutexWake;
    std::condition_variable cvWake;
    std::atomic<bool> bStopping{false};         // set under mutexWake
    bool bFinished = false;                     // under mutexWake
};

#if defined(PAVILUX_MAC)
AndroidUsbDevices::AndroidUsbDevices()
    : AndroidUsbDevices(new MacADBDelegates)
{
}
#endif

AndroidUsbDevices::AndroidUsbDevices(IADBDelegates* pBridge)
    : m_pDiscovery(std::make_shared<Discovery>(pBridge))
{
    std::strncpy(m_szName, kDeviceName, sizeof(m_szName) - 1);
    m_szName[sizeof(m_szName) - 1] = '\0';
    if (pBridge && pBridge->Load())
    {
        // The adb tool tells of no change by itself: ask it again now and then.
        m_pDiscovery->bPolling = dynamic_cast<MacADBDelegates*>(pBridge) != nullptr;
        // The thread holds the discovery itself, so that it may outlive us.
        m_pThread = new std::thread([pDiscovery = m_pDiscovery] { pDiscovery->Run(); });
    }
}

AndroidUsbDevices::~AndroidUsbDevices()
{
    if (m_pThread)
    {
        if (m_pDiscovery->Stop(kStopWaitMs))
        {
            m_pThread->join();
        }
        else
        {
            // Stuck in a command of a bridge that cannot be asked to end it:
            // exiting must not wait for the command's time-out.
            qCDebug(lcDiscovery) << "bridge command still running at shutdown; left to finish by itself";
            m_pThread->detach();
        }
    }
    delete m_pThread;
    m_pThread = nullptr;
    m_pDiscovery->ClearPortMap();
    // Forwards stay in place: the next run's first scan removes them.
}

bool AndroidUsbDevices::Discovery::Stop(int nMs)
{
    {
        std::lock_guard<std::mutex> lock(mutexWake);
        bStopping = true;
    }
    cvWake.notify_all();
    // The tool's command in progress ends now instead of at its time-out, so
    // its end is worth waiting for; a library's command cannot be ended.
    auto* pTool = dynamic_cast<MacADBDelegates*>(pBridge);
    if (pTool)
        pTool->Abort();
    std::unique_lock<std::mutex> lock(mutexWake);
    const auto finished = [this] { return bFinished; };
    if (pTool)
        cvWake.wait(lock, finished);
    else if (!cvWake.wait_for(lock, std::chrono::milliseconds(nMs), finished))
        bAbandoned = true;
    return !bAbandoned;
}

bool AndroidUsbDevices::IsFirstScanDone() const
{
    return m_pDiscovery->bFirstScanDone;
}

void AndroidUsbDevices::WaitFirstScan()
{
    if (!m_pThread || m_bFirstWaitSpent)
        return;
    const Discovery& discovery = *m_pDiscovery;
    // A hung tool must not hold up the start; the device is listed later
    // if the scan finds it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstScanWaitMs);
    while (!discovery.bFirstScanDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!discovery.bFirstScanDone)
        qCDebug(lcDiscovery) << "first scan still running after" << kFirstScanWaitMs << "ms";
    m_bFirstWaitSpent = true;
}

int AndroidUsbDevices::GetDeviceCount()
{
    return m_pDiscovery->bReady ? 1 : 0;
}

const char* AndroidUsbDevices::GetCameraName(int nIndex)
{
    return nIndex == 0 && m_pDiscovery->bReady ? m_szName : nullptr;
}

int AndroidUsbDevices::FindCamera(const char* pName)
{
    return m_pDiscovery->bReady && pName && std::strcmp(pName, m_szName) == 0 ? 0 : -1;
}

ICamera* AndroidUsbDevices::CreateCamera(int nIndex, int nReserved)
{
    if (nIndex != 0)
        return nullptr;
    uint16_t uCommandPort = 0;
    uint16_t uVideoPort = 0;
    {
        // One look at the ready flag and the ports: a rescan in between
        // could otherwise hand out a camera on ports it has just removed.
        Discovery& discovery = *m_pDiscovery;
        std::lock_guard<std::mutex> lock(discovery.mutexPortMap);
        if (!discovery.bReady)
            return nullptr;
        auto it = discovery.mapPorts.find(kCommandPort);
        if (it != discovery.mapPorts.end())
            uCommandPort = it->second;
        it = discovery.mapPorts.find(kVideoPort);
        if (it != discovery.mapPorts.end())
            uVideoPort = it->second;
    }
    if (uCommandPort == 0 && uVideoPort == 0)
        return nullptr;
    // Without a command port the camera opens the video channel at once.
    return OpenAndroidCamera("127.0.0.1", uCommandPort, uVideoPort, nReserved);
}

#if defined(PAVILUX_MAC)
ICamera* AndroidUsbDevices::CreateNetworkCamera(int nReserved)
{
    return OpenAndroidCamera(g_strNetworkCameraIP.c_str(), static_cast<uint16_t>(g_uCommandPort),
                             static_cast<uint16_t>(g_uVideoPort), nReserved);
}
#endif

ICamera* AndroidUsbDevices::OpenAndroidCamera(const char* pAddress, uint16_t uCommandPort, uint16_t uVideoPort,
                                              int nReserved)
{
    AndroidCamera* pCamera = new AndroidCamera;
    if (!pCamera->Open(pAddress, uCommandPort, uVideoPort, nReserved))
    {
        pCamera->Release();
        return nullptr;
    }
    return pCamera;
}

uint16_t AndroidUsbDevices::GetLocalPort(uint16_t uDevicePort)
{
    Discovery& discovery = *m_pDiscovery;
    std::lock_guard<std::mutex> lock(discovery.mutexPortMap);
    const auto it = discovery.mapPorts.find(uDevicePort);
    return it == discovery.mapPorts.end() ? 0 : it->second;
}

void AndroidUsbDevices::OnDeviceChanged(int nValue)
{
    // One exchange, so that two threads reporting the same value count once.
    if (s_nLastChangeValue.exchange(nValue) != nValue)
        ++s_uChangeCount;
}

unsigned int AndroidUsbDevices::GetChangeCount()
{
    return s_uChangeCount;
}

uint16_t AndroidUsbDevices::FirstLocalPort(uint16_t uDevicePort)
{
    int nFirst;
    switch (uDevicePort)
    {
    case 5000: nFirst = 15000; break;
    case 5544: nFirst = 25544; break;
    case 5545: nFirst = 35545; break;
    case 8080: nFirst = 48080; break;
    default: nFirst = uDevicePort + 10000; break;
    }
    nFirst += s_nLocalPortOffset;
    return static_cast<uint16_t>(nFirst > 0 && nFirst <= 65535 ? nFirst : 0);
}

void AndroidUsbDevices::SetLocalPortOffset(int nOffset)
{
    s_nLocalPortOffset = nOffset;
}

void AndroidUsbDevices::Discovery::Run()
{
    FirstScan();
    bFirstScanDone = true;
    auto nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
    while (!bStopping)
    {
        const unsigned int uChangeCount = s_uChangeCount;
        if (uChangeCount != uSeenChangeCount)
        {
            uSeenChangeCount = uChangeCount;
            Rescan(false);
        }
        else if (bPolling && std::chrono::steady_clock::now() >= nextPoll)
        {
            Rescan(true);
            nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
        }
        else
        {
            Pause(100);
        }
    }
    std::lock_guard<std::mutex> lock(mutexWake);
    bFinished = true;
    cvWake.notify_all();
}

void AndroidUsbDevices::Discovery::Pause(int nMs)
{
    std::unique_lock<std::mutex> lock(mutexWake);
    cvWake.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return bStopping.load(); });
}

bool AndroidUsbDevices::Discovery::BridgeHung() const
{
    auto* pTool = dynamic_cast<MacADBDelegates*>(pBridge);
    return (pTool && pTool->HasTimedOut()) || bStopping;
}

void AndroidUsbDevices::Discovery::FirstScan()
{
    ClearPortMap();
    if (pBridge->AppInitialize(&AndroidUsbDevices::OnDeviceChanged, 0, false) != 0 || BridgeHung())
        return;
    pBridge->RemoveAll();
    ForwardAll();
}

void AndroidUsbDevices::Discovery::Rescan(bool bPolled)
{
    const int nStatus = pBridge->AppInitialize(&AndroidUsbDevices::OnDeviceChanged, 0, false);
    // Asked by us, the tool's "no device" (or offline, or no answer) means
    // the device has gone; from a bridge that reports changes only -5 and -4 do.
    const bool bGone = bPolled ? nStatus != 0 : nStatus == -5 || nStatus == -4;
    if (bGone && bReady)
    {
        qCDebug(lcDiscovery) << "device gone, status" << nStatus;
        // Off the list first, so that nobody opens a camera on ports going away.
        ForgetDevice();
        if (!BridgeHung())
            pBridge->RemoveAll();
    }
    else if (nStatus == 0 && !bReady && !BridgeHung())
    {
        qCDebug(lcDiscovery) << "device attached";
        pBridge->RemoveAll();
        ForwardAll();
    }
}

void AndroidUsbDevices::Discovery::ForgetDevice()
{
    std::lock_guard<std::mutex> lock(mutexPortMap);
    bReady = false;
    mapPorts.clear();
}

void AndroidUsbDevices::Discovery::ForwardAll()
{
    for (uint16_t uDevicePort : kForwardedPorts)
    {
        if (BridgeHung())
            break;   // a hung tool: no more commands in this scan
        ForwardPort(uDevicePort);
    }
    std::lock_guard<std::mutex> lock(mutexPortMap);
    // A device none of whose channel ports could be forwarded cannot be
    // opened: it stays off the list, and the next scan tries again.
    const bool bUsable = mapPorts.count(kCommandPort) != 0 || mapPorts.count(kVideoPort) != 0;
    if (!bUsable)
        mapPorts.clear();
    bReady = bUsable && !BridgeHung();
    qCDebug(lcDiscovery) << "forwarding done, listed:" << bool(bReady);
}

void AndroidUsbDevices::Discovery::ForwardPort(uint16_t uDevicePort)
{
    const int nFirst = FirstLocalPort(uDevicePort);
    for (int nLocal = nFirst; nFirst > 0 && nLocal < nFirst + kPortsTried && nLocal <= 65535; ++nLocal)
    {
        if (pBridge->RedirectTcpPort(nLocal, uDevicePort))
        {
            std::lock_guard<std::mutex> lock(mutexPortMap);
            mapPorts[uDevicePort] = static_cast<uint16_t>(nLocal);
            return;
        }
        if (BridgeHung())
            return;
    }
    // No local port could be had: this device port stays out of the map.
}

void AndroidUsbDevices::Discovery::ClearPortMap()
{
    std::lock_guard<std::mutex> lock(mutexPortMap);
    mapPorts.clear();
}
