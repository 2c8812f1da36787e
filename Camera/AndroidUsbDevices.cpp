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
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// A device adb lists as usable, as the discovery thread keeps it.
struct Tracked
{
    std::string strSerial;
    std::string strModel;
    std::string strTransportId;
    std::map<uint16_t, uint16_t> mapPorts;   // device port -> local port
    std::set<int> setRefused;                // local ports adb refused for this device
    bool bComplete = false;                  // nothing left that adb could still forward
    bool bChecked = false;                   // forwards looked at since the last check request
    Clock::time_point lastCheck;

    bool IsUsable() const { return mapPorts.count(AndroidUsbDevices::kCommandPort) != 0
                                   || mapPorts.count(AndroidUsbDevices::kVideoPort) != 0; }
};

// A camera entry as the device manager sees it.
struct Listed
{
    std::string strSerial;
    std::string strName;
    std::map<uint16_t, uint16_t> mapPorts;
};

// adb writes the model with '_' for blanks (and for anything else but
// letters and digits); a blank reads better.
std::string ModelName(const std::string& strModel)
{
    std::string strName = strModel;
    std::replace(strName.begin(), strName.end(), '_', ' ');
    return strName.empty() ? std::string(AndroidUsbDevices::kDeviceName) : strName;
}

bool HasForward(const std::vector<MacADBDelegates::Forward>& vecForwards, const std::string& strSerial,
                int nLocalPort, int nDevicePort)
{
    for (const MacADBDelegates::Forward& forward : vecForwards)
        if (forward.strSerial == strSerial && forward.nLocalPort == nLocalPort && forward.nDevicePort == nDevicePort)
            return true;
    return false;
}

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
    // Asks adb for its devices; forwards those that need it.
    void Scan();
    // Forwards the device ports of one device that adb does not forward yet.
    // bForwardsKnown: adb answered vecForwards.
    void ForwardDevice(Tracked& device, const std::vector<Tracked>& vecOthers,
                       const std::vector<MacADBDelegates::Forward>& vecForwards, bool bForwardsKnown);
    // Hands the usable devices to the device manager's side.
    void Publish();
    // A bridge command had to be ended after its time-out, or the discovery
    // is stopping: this scan stops.
    bool BridgeHung() const;
    // Sleeps up to nMs, or less when the discovery is stopping or (when
    // bWakeOnCheck) a check is asked for.
    void Pause(int nMs, bool bWakeOnCheck);
    void ClearPortMap();
    void RequestCheck(const std::string& strSerial);
    // Asks the thread to stop and waits for its end: at most nMs when the
    // bridge cannot end a command in progress. False: still running.
    bool Stop(int nMs);

    IADBDelegates* pBridge = nullptr;
    bool bTool = false;                         // the adb tool itself: reports no changes
    std::atomic<bool> bAbandoned{false};        // set before the thread is let go
    std::vector<Tracked> vecTracked;            // discovery thread only
    // The entries, and the serials whose forwards are to be checked.
    std::mutex mutexPortMap;
    std::vector<Listed> vecListed;
    std::set<std::string> setCheck;
    std::atomic<bool> bCheckAsked{false};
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
    if (pBridge && pBridge->Load())
    {
        m_pDiscovery->bTool = dynamic_cast<MacADBDelegates*>(pBridge) != nullptr;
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
    // Forwards stay in place: the next run takes over those of its devices.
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
    std::lock_guard<std::mutex> lock(m_pDiscovery->mutexPortMap);
    return static_cast<int>(m_pDiscovery->vecListed.size());
}

const char* AndroidUsbDevices::GetCameraName(int nIndex)
{
    std::string strName;
    {
        std::lock_guard<std::mutex> lock(m_pDiscovery->mutexPortMap);
        const std::vector<Listed>& vecListed = m_pDiscovery->vecListed;
        if (nIndex < 0 || nIndex >= static_cast<int>(vecListed.size()))
            return nullptr;
        strName = vecListed[static_cast<size_t>(nIndex)].strName;
    }
    std::string& strKept = m_mapNames[nIndex];
    strKept = strName;
    return strKept.c_str();
}

int AndroidUsbDevices::FindCamera(const char* pName)
{
    if (!pName)
        return -1;
    std::lock_guard<std::mutex> lock(m_pDiscovery->mutexPortMap);
    const std::vector<Listed>& vecListed = m_pDiscovery->vecListed;
    for (size_t i = 0; i < vecListed.size(); ++i)
        if (vecListed[i].strName == pName)
            return static_cast<int>(i);
    return -1;
}

std::string AndroidUsbDevices::GetSerial(int nIndex)
{
    std::lock_guard<std::mutex> lock(m_pDiscovery->mutexPortMap);
    const std::vector<Listed>& vecListed = m_pDiscovery->vecListed;
    if (nIndex < 0 || nIndex >= static_cast<int>(vecListed.size()))
        return std::string();
    return vecListed[static_cast<size_t>(nIndex)].strSerial;
}

ICamera* AndroidUsbDevices::CreateCamera(int nIndex, int nReserved)
{
    uint16_t uCommandPort = 0;
    uint16_t uVideoPort = 0;
    std::string strSerial;
    {
        // One look at the entry and its ports: a rescan in between could
        // otherwise hand out a camera on ports it has just removed.
        std::lock_guard<std::mutex> lock(m_pDiscovery->mutexPortMap);
        const std::vector<Listed>& vecListed = m_pDiscovery->vecListed;
        if (nIndex < 0 || nIndex >= static_cast<int>(vecListed.size()))
            return nullptr;
        const Listed& entry = vecListed[static_cast<size_t>(nIndex)];
        strSerial = entry.strSerial;
        auto it = entry.mapPorts.find(kCommandPort);
        if (it != entry.mapPorts.end())
            uCommandPort = it->second;
        it = entry.mapPorts.find(kVideoPort);
        if (it != entry.mapPorts.end())
            uVideoPort = it->second;
    }
    if (uCommandPort == 0 && uVideoPort == 0)
        return nullptr;
    // Opened again after its camera was lost, maybe because adb dropped the
    // forwards (a cable glitch, adb restarted): the discovery looks.
    m_pDiscovery->RequestCheck(strSerial);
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

uint16_t AndroidUsbDevices::GetDeviceLocalPort(int nIndex, uint16_t uDevicePort)
{
    std::lock_guard<std::mutex> lock(m_pDiscovery->mutexPortMap);
    const std::vector<Listed>& vecListed = m_pDiscovery->vecListed;
    if (nIndex < 0 || nIndex >= static_cast<int>(vecListed.size()))
        return 0;
    const std::map<uint16_t, uint16_t>& mapPorts = vecListed[static_cast<size_t>(nIndex)].mapPorts;
    const auto it = mapPorts.find(uDevicePort);
    return it == mapPorts.end() ? 0 : it->second;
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
    const auto pollInterval = std::chrono::milliseconds(bTool ? kPollIntervalMs : kLibraryPollIntervalMs);
    auto nextPoll = Clock::now() + pollInterval;
    auto nextCheck = Clock::now();
    while (!bStopping)
    {
        const unsigned int uChangeCount = s_uChangeCount;
        const auto now = Clock::now();
        bool bScan = false;
        if (uChangeCount != uSeenChangeCount)
        {
            uSeenChangeCount = uChangeCount;
            bScan = true;
        }
        else if (bCheckAsked && now >= nextCheck)
        {
            bScan = true;
        }
        else if (now >= nextPoll)
        {
            bScan = true;
        }
        if (!bScan)
        {
            // A check asked for within the gap waits for the gap to pass.
            Pause(100, !bCheckAsked);
            continue;
        }
        if (bCheckAsked)
            nextCheck = now + std::chrono::milliseconds(kCheckGapMs);
        Scan();
        nextPoll = Clock::now() + pollInterval;
    }
    std::lock_guard<std::mutex> lock(mutexWake);
    bFinished = true;
    cvWake.notify_all();
}

void AndroidUsbDevices::Discovery::Pause(int nMs, bool bWakeOnCheck)
{
    std::unique_lock<std::mutex> lock(mutexWake);
    cvWake.wait_for(lock, std::chrono::milliseconds(nMs),
                    [this, bWakeOnCheck] { return bStopping.load() || (bWakeOnCheck && bCheckAsked.load()); });
}

void AndroidUsbDevices::Discovery::RequestCheck(const std::string& strSerial)
{
    {
        std::lock_guard<std::mutex> lock(mutexPortMap);
        setCheck.insert(strSerial);
    }
    {
        std::lock_guard<std::mutex> lock(mutexWake);
        bCheckAsked = true;
    }
    cvWake.notify_all();
}

bool AndroidUsbDevices::Discovery::BridgeHung() const
{
    auto* pTool = dynamic_cast<MacADBDelegates*>(pBridge);
    return (pTool && pTool->HasTimedOut()) || bStopping;
}

void AndroidUsbDevices::Discovery::FirstScan()
{
    ClearPortMap();
    // A bridge that reports changes learns where to; the tool never does, and
    // is not asked twice.
    if (!bTool)
        pBridge->AppInitialize(&AndroidUsbDevices::OnDeviceChanged, 0, false);
    if (!BridgeHung())
        Scan();
}

void AndroidUsbDevices::Discovery::Scan()
{
    std::set<std::string> setChecks;
    {
        std::lock_guard<std::mutex> lock(mutexPortMap);
        setChecks.swap(setCheck);
        bCheckAsked = false;
    }
    const char* pListing = pBridge->ListDevices();
    if (!pListing || BridgeHung())
        return;   // no answer: what is listed stays listed
    const std::vector<MacADBDelegates::Device> vecDevices = MacADBDelegates::ParseDevices(pListing);

    // The usable devices in adb's order, each with what was known of it.
    std::vector<Tracked> vecNext;
    bool bWork = false;
    for (const MacADBDelegates::Device& device : vecDevices)
    {
        if (!device.IsUsable())
            continue;
        const bool bTwice = std::any_of(vecNext.begin(), vecNext.end(),
                                        [&](const Tracked& t) { return t.strSerial == device.strSerial; });
        if (bTwice)
            continue;
        auto it = std::find_if(vecTracked.begin(), vecTracked.end(),
                               [&](const Tracked& t) { return t.strSerial == device.strSerial; });
        Tracked tracked;
        const bool bKnown = it != vecTracked.end();
        if (bKnown)
            tracked = *it;   // a copy: the gone ones are told from vecTracked below
        tracked.strSerial = device.strSerial;
        tracked.strModel = device.strModel;
        // A new transport means the device was connected again, and adb
        // dropped its forwards with the old one.
        const bool bReconnected = bKnown && tracked.strTransportId != device.strTransportId;
        tracked.strTransportId = device.strTransportId;
        if (!bKnown || bReconnected || setChecks.count(device.strSerial) != 0)
            tracked.bChecked = false;
        if (!tracked.bChecked || !tracked.bComplete)
            bWork = true;
        if (bReconnected)
            qCDebug(lcDiscovery) << "device" << device.strSerial.c_str() << "connected again";
        vecNext.push_back(std::move(tracked));
    }
    for (const Tracked& old : vecTracked)
        if (std::none_of(vecNext.begin(), vecNext.end(), [&](const Tracked& t) { return t.strSerial == old.strSerial; }))
            qCDebug(lcDiscovery) << "device" << old.strSerial.c_str() << "gone";
    vecTracked = std::move(vecNext);
    // Gone devices off the list first, so that nobody opens a camera on
    // ports going away.
    Publish();
    if (!bWork || BridgeHung())
        return;

    // One look at adb's forwards for every device that needs one.
    std::vector<MacADBDelegates::Forward> vecForwards;
    const char* pForwards = pBridge->ListForwards();
    if (pForwards)
        vecForwards = MacADBDelegates::ParseForwards(pForwards);
    for (Tracked& device : vecTracked)
    {
        if (BridgeHung())
            break;   // a hung tool: no more commands in this scan
        if (device.bChecked && device.bComplete)
            continue;
        ForwardDevice(device, vecTracked, vecForwards, pForwards != nullptr);
        // Each device is offered as soon as it can be opened: with a slow
        // adb the others' forwards may take a while.
        Publish();
    }
}

void AndroidUsbDevices::Discovery::ForwardDevice(Tracked& device, const std::vector<Tracked>& vecOthers,
                                                 const std::vector<MacADBDelegates::Forward>& vecForwards,
                                                 bool bForwardsKnown)
{
    // Local ports that belong to someone else: other devices' forwards and
    // whatever adb forwards already.
    std::set<int> setTaken;
    for (const Tracked& other : vecOthers)
        if (&other != &device)
            for (const auto& entry : other.mapPorts)
                setTaken.insert(entry.second);
    for (const MacADBDelegates::Forward& forward : vecForwards)
        setTaken.insert(forward.nLocalPort);

    bool bRefused = false;
    for (uint16_t uDevicePort : kForwardedPorts)
    {
        if (BridgeHung())
            break;
        const int nFirst = FirstLocalPort(uDevicePort);
        // Still in place? Without an answer from adb, what was made stays.
        auto it = device.mapPorts.find(uDevicePort);
        if (it != device.mapPorts.end()
            && (!bForwardsKnown || HasForward(vecForwards, device.strSerial, it->second, uDevicePort)))
            continue;
        device.mapPorts.erase(uDevicePort);
        // A forward of ours that adb already has (an earlier run's, say) is
        // taken over as it is.
        bool bAdopted = false;
        for (const MacADBDelegates::Forward& forward : vecForwards)
        {
            if (forward.strSerial == device.strSerial && forward.nDevicePort == uDevicePort && nFirst > 0
                && forward.nLocalPort >= nFirst && forward.nLocalPort < nFirst + kPortsTried)
            {
                device.mapPorts[uDevicePort] = static_cast<uint16_t>(forward.nLocalPort);
                bAdopted = true;
                break;
            }
        }
        if (bAdopted)
            continue;
        for (int nLocal = nFirst; nFirst > 0 && nLocal < nFirst + kPortsTried && nLocal <= 65535; ++nLocal)
        {
            if (setTaken.count(nLocal) != 0 || device.setRefused.count(nLocal) != 0
                || MacADBDelegates::IsLocalPortTaken(nLocal))
                continue;
            if (pBridge->RedirectDeviceTcpPort(device.strSerial.c_str(), nLocal, uDevicePort))
            {
                device.mapPorts[uDevicePort] = static_cast<uint16_t>(nLocal);
                setTaken.insert(nLocal);
            }
            else
            {
                // The port looked free, so adb had another reason (the device
                // went, adb is in trouble): no more tries for this device in
                // this scan, and this port comes last next time.
                device.setRefused.insert(nLocal);
                bRefused = true;
            }
            break;
        }
        if (bRefused)
            break;
        // No free local port at all: nothing adb could do; the port stays unforwarded.
    }
    device.bChecked = true;
    // A port that found no free local port is tried again at the next scan:
    // whoever held the local ports may have let them go.
    const bool bAllForwarded = std::all_of(std::begin(kForwardedPorts), std::end(kForwardedPorts),
                                           [&](uint16_t uPort) { return device.mapPorts.count(uPort) != 0; });
    device.bComplete = !bRefused && !BridgeHung() && bAllForwarded;
    if (device.bComplete || device.setRefused.size() >= static_cast<size_t>(kPortsTried))
        device.setRefused.clear();
    qCDebug(lcDiscovery) << "device" << device.strSerial.c_str() << "forwarded:" << device.mapPorts.size()
                         << "ports, complete:" << device.bComplete;
}

void AndroidUsbDevices::Discovery::Publish()
{
    std::vector<Listed> vecEntries;
    for (const Tracked& device : vecTracked)
    {
        // A device none of whose channel ports could be forwarded cannot be
        // opened: it stays off the list, and a later scan tries again.
        if (!device.IsUsable())
            continue;
        vecEntries.push_back({device.strSerial, ModelName(device.strModel), device.mapPorts});
    }
    // Two devices of one model are told apart by their serials.
    std::vector<bool> vecShared(vecEntries.size(), false);
    for (size_t i = 0; i < vecEntries.size(); ++i)
        for (size_t j = i + 1; j < vecEntries.size(); ++j)
            if (vecEntries[i].strName == vecEntries[j].strName)
                vecShared[i] = vecShared[j] = true;
    for (size_t i = 0; i < vecEntries.size(); ++i)
        if (vecShared[i])
            vecEntries[i].strName += " (" + vecEntries[i].strSerial + ")";
    std::lock_guard<std::mutex> lock(mutexPortMap);
    vecListed = std::move(vecEntries);
}

void AndroidUsbDevices::Discovery::ClearPortMap()
{
    std::lock_guard<std::mutex> lock(mutexPortMap);
    vecListed.clear();
}
