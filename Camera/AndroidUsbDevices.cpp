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
#include <cstring>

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

#if defined(PAVILUX_MAC)
AndroidUsbDevices::AndroidUsbDevices()
    : AndroidUsbDevices(new MacADBDelegates)
{
}
#endif

AndroidUsbDevices::AndroidUsbDevices(IADBDelegates* pBridge)
    : m_pBridge(pBridge)
{
    std::strncpy(m_szName, kDeviceName, sizeof(m_szName) - 1);
    m_szName[sizeof(m_szName) - 1] = '\0';
    if (m_pBridge && m_pBridge->Load())
    {
#if defined(PAVILUX_MAC)
        // The adb tool tells of no change by itself: ask it again now and then.
        m_bPolling = dynamic_cast<MacADBDelegates*>(m_pBridge) != nullptr;
#endif
        m_bRunning = true;
        m_pThread = new std::thread(&AndroidUsbDevices::Run, this);
    }
}

AndroidUsbDevices::~AndroidUsbDevices()
{
    if (m_bRunning)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutexWake);
            m_bRunning = false;
        }
        m_cvWake.notify_all();
        // A command in progress ends now instead of at its time-out.
        if (auto* pTool = dynamic_cast<MacADBDelegates*>(m_pBridge))
            pTool->Abort();
        m_pThread->join();
    }
    delete m_pThread;
    m_pThread = nullptr;
    ClearPortMap();
    // Forwards stay in place: the next run's first scan removes them.
    if (m_pBridge)
        m_pBridge->Release();
}

void AndroidUsbDevices::WaitFirstScan()
{
    if (!m_pThread || m_bFirstWaitSpent)
        return;
    // A hung tool must not hold up the start; the device is listed later
    // if the scan finds it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstScanWaitMs);
    while (!m_bFirstScanDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!m_bFirstScanDone)
        qCDebug(lcDiscovery) << "first scan still running after" << kFirstScanWaitMs << "ms";
    m_bFirstWaitSpent = true;
}

int AndroidUsbDevices::GetDeviceCount()
{
    return m_bReady ? 1 : 0;
}

const char* AndroidUsbDevices::GetCameraName(int nIndex)
{
    return nIndex == 0 && m_bReady ? m_szName : nullptr;
}

int AndroidUsbDevices::FindCamera(const char* pName)
{
    return m_bReady && pName && std::strcmp(pName, m_szName) == 0 ? 0 : -1;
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
        std::lock_guard<std::mutex> lock(m_mutexPortMap);
        if (!m_bReady)
            return nullptr;
        auto it = m_mapPorts.find(kCommandPort);
        if (it != m_mapPorts.end())
            uCommandPort = it->second;
        it = m_mapPorts.find(kVideoPort);
        if (it != m_mapPorts.end())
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
    std::lock_guard<std::mutex> lock(m_mutexPortMap);
    const auto it = m_mapPorts.find(uDevicePort);
    return it == m_mapPorts.end() ? 0 : it->second;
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

void AndroidUsbDevices::Run()
{
    if (!m_bFirstScanDone)
    {
        FirstScan();
        m_bFirstScanDone = true;
    }
    auto nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
    while (m_bRunning)
    {
        const unsigned int uChangeCount = s_uChangeCount;
        if (uChangeCount != m_uSeenChangeCount)
        {
            m_uSeenChangeCount = uChangeCount;
            Rescan(false);
        }
        else if (m_bPolling && std::chrono::steady_clock::now() >= nextPoll)
        {
            Rescan(true);
            nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollIntervalMs);
        }
        else
        {
            Pause(100);
        }
    }
}

void AndroidUsbDevices::Pause(int nMs)
{
    std::unique_lock<std::mutex> lock(m_mutexWake);
    m_cvWake.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return !m_bRunning; });
}

bool AndroidUsbDevices::BridgeHung() const
{
    auto* pTool = dynamic_cast<MacADBDelegates*>(m_pBridge);
    return (pTool && pTool->HasTimedOut()) || !m_bRunning;
}

void AndroidUsbDevices::FirstScan()
{
    ClearPortMap();
    if (m_pBridge->AppInitialize(&AndroidUsbDevices::OnDeviceChanged, 0, false) != 0 || BridgeHung())
        return;
    m_pBridge->RemoveAll();
    ForwardAll();
}

void AndroidUsbDevices::Rescan(bool bPolled)
{
    const int nStatus = m_pBridge->AppInitialize(&AndroidUsbDevices::OnDeviceChanged, 0, false);
    // Asked by us, the tool's "no device" (or offline, or no answer) means
    // the device has gone; from a bridge that reports changes only -5 and -4 do.
    const bool bGone = bPolled ? nStatus != 0 : nStatus == -5 || nStatus == -4;
    if (bGone && m_bReady)
    {
        qCDebug(lcDiscovery) << "device gone, status" << nStatus;
        // Off the list first, so that nobody opens a camera on ports going away.
        ForgetDevice();
        if (!BridgeHung())
            m_pBridge->RemoveAll();
    }
    else if (nStatus == 0 && !m_bReady && !BridgeHung())
    {
        qCDebug(lcDiscovery) << "device attached";
        m_pBridge->RemoveAll();
        ForwardAll();
    }
}

void AndroidUsbDevices::ForgetDevice()
{
    std::lock_guard<std::mutex> lock(m_mutexPortMap);
    m_bReady = false;
    m_mapPorts.clear();
}

void AndroidUsbDevices::ForwardAll()
{
    for (uint16_t uDevicePort : kForwardedPorts)
    {
        if (BridgeHung())
            break;   // a hung tool: no more commands in this scan
        ForwardPort(uDevicePort);
    }
    std::lock_guard<std::mutex> lock(m_mutexPortMap);
    // A device none of whose channel ports could be forwarded cannot be
    // opened: it stays off the list, and the next scan tries again.
    const bool bUsable = m_mapPorts.count(kCommandPort) != 0 || m_mapPorts.count(kVideoPort) != 0;
    if (!bUsable)
        m_mapPorts.clear();
    m_bReady = bUsable && !BridgeHung();
    qCDebug(lcDiscovery) << "forwarding done, listed:" << bool(m_bReady);
}

void AndroidUsbDevices::ForwardPort(uint16_t uDevicePort)
{
    const int nFirst = FirstLocalPort(uDevicePort);
    for (int nLocal = nFirst; nFirst > 0 && nLocal < nFirst + kPortsTried && nLocal <= 65535; ++nLocal)
    {
        if (m_pBridge->RedirectTcpPort(nLocal, uDevicePort))
        {
            std::lock_guard<std::mutex> lock(m_mutexPortMap);
            m_mapPorts[uDevicePort] = static_cast<uint16_t>(nLocal);
            return;
        }
        if (BridgeHung())
            return;
    }
    // No local port could be had: this device port stays out of the map.
}

void AndroidUsbDevices::ClearPortMap()
{
    std::lock_guard<std::mutex> lock(m_mutexPortMap);
    m_mapPorts.clear();
}
