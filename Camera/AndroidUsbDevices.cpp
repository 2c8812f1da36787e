#include "Camera/AndroidUsbDevices.h"

#include "Camera/AndroidCamera.h"
#include "Camera/IADBDelegates.h"
#include "ICamera.h"

#if defined(PAVILUX_MAC)
#include "Camera/MacADBDelegates.h"
#include "Globals.h"
#endif

#include <chrono>
#include <cstring>

std::atomic<unsigned int> AndroidUsbDevices::s_uChangeCount{0};
std::atomic<int> AndroidUsbDevices::s_nLastChangeValue{0};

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
        m_bRunning = true;
        m_pThread = new std::thread(&AndroidUsbDevices::Run, this);
    }
}

AndroidUsbDevices::~AndroidUsbDevices()
{
    if (m_bRunning)
    {
        m_bRunning = false;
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
    if (!m_pThread)
        return;
    while (!m_bFirstScanDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    if (nIndex != 0 || !m_bReady)
        return nullptr;
    uint16_t uCommandPort = 0;
    uint16_t uVideoPort = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutexPortMap);
        auto it = m_mapPorts.find(kCommandPort);
        if (it != m_mapPorts.end())
            uCommandPort = it->second;
        it = m_mapPorts.find(kVideoPort);
        if (it != m_mapPorts.end())
            uVideoPort = it->second;
    }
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
    switch (uDevicePort)
    {
    case 5000: return 15000;
    case 5544: return 25544;
    case 5545: return 35545;
    case 8080: return 48080;
    default: return static_cast<uint16_t>(uDevicePort + 10000);
    }
}

void AndroidUsbDevices::Run()
{
    if (!m_bFirstScanDone)
    {
        FirstScan();
        m_bFirstScanDone = true;
    }
    while (m_bRunning)
    {
        const unsigned int uChangeCount = s_uChangeCount;
        if (uChangeCount != m_uSeenChangeCount)
        {
            m_uSeenChangeCount = uChangeCount;
            Rescan();
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

void AndroidUsbDevices::FirstScan()
{
    ClearPortMap();
    if (m_pBridge->AppInitialize(&AndroidUsbDevices::OnDeviceChanged, 0, false) != 0)
        return;
    m_pBridge->RemoveAll();
    ForwardAll();
    m_bReady = true;
}

void AndroidUsbDevices::Rescan()
{
    const int nStatus = m_pBridge->AppInitialize(&AndroidUsbDevices::OnDeviceChanged, 0, false);
    if ((nStatus == -5 || nStatus == -4) && m_bReady)
    {
        // Off the list first, so that nobody opens a camera on ports going away.
        m_bReady = false;
        m_pBridge->RemoveAll();
        ClearPortMap();
    }
    else if (nStatus == 0 && !m_bReady)
    {
        m_pBridge->RemoveAll();
        ForwardAll();
        m_bReady = true;
    }
}

void AndroidUsbDevices::ForwardAll()
{
    for (uint16_t uDevicePort : kForwardedPorts)
        ForwardPort(uDevicePort);
}

void AndroidUsbDevices::ForwardPort(uint16_t uDevicePort)
{
    const int nFirst = FirstLocalPort(uDevicePort);
    for (int nLocal = nFirst; nLocal < nFirst + kPortsTried && nLocal <= 65535; ++nLocal)
    {
        if (m_pBridge->RedirectTcpPort(nLocal, uDevicePort))
        {
            std::lock_guard<std::mutex> lock(m_mutexPortMap);
            m_mapPorts[uDevicePort] = static_cast<uint16_t>(nLocal);
            return;
        }
    }
    // No local port could be had: this device port stays out of the map.
}

void AndroidUsbDevices::ClearPortMap()
{
    std::lock_guard<std::mutex> lock(m_mutexPortMap);
    m_mapPorts.clear();
}
