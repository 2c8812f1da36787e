// The Android debug bridge library of the Windows build, on top of the adb
// command-line tool (run directly, never through a shell). Ten functions with
// C linkage; everything else stays inside.
//
// Status values of AppInitialize and of the change callback:
//    0  a device is attached and usable
//   -4  no device is attached (or adb cannot be run)
//   -5  a device is attached but not usable (offline)
// The first AppInitialize with a callback starts a watcher thread that asks
// adb every second and calls the callback, from that thread, with the status
// it finds first and then whenever it changes. Reporting the first one lets
// a caller that counts only changed values see a device that is plugged in
// after a start without one. Unloading the library, or the program's end,
// ends the watcher and any adb command still running.
//
// For several devices: ListDevices ("adb devices -l" as printed; the
// watcher's last answer while it is at most a watch interval and a half
// old, so that a caller asking every second adds no adb run), ListForwards
// ("adb forward --list"), RedirectDeviceTcpPort and RemoveDevicePort (with
// "-s <serial>"). The lists are null when adb gave no answer.

#include "Camera/MacADBDelegates.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#define CORDLINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
constexpr int kStatusReady = 0;
constexpr int kStatusGone = -4;
constexpr int kStatusOffline = -5;
constexpr auto kWatchInterval = std::chrono::seconds(1);
// A watcher query must not hold up unloading for long.
constexpr int kWatchTimeoutMs = 3000;
constexpr auto kListingFresh = std::chrono::milliseconds(1500);

int StatusOf(const char* pListing)
{
    switch (pListing ? MacADBDelegates::ParseDeviceList(pListing) : 1)
    {
    case 0: return kStatusReady;
    case -1: return kStatusOffline;
    default: return kStatusGone;
    }
}

// One bridge object per calling side: the caller's thread and the watcher
// never share one.
class Library
{
public:
    Library()
        : m_pBridge(new MacADBDelegates)
        , m_pWatchBridge(new MacADBDelegates(std::string(), kWatchTimeoutMs))
    {
        m_pBridge->Load();
        m_pWatchBridge->Load();
    }

    // Only once no call is in progress (see CloseLibrary).
    ~Library()
    {
        Abort();
        if (m_thread.joinable())
            m_thread.join();
        m_pWatchBridge->Release();
        m_pBridge->Release();
    }

    IADBDelegates* Bridge() { return m_pBridge; }

    int Initialize(ADBChangeCallback pCallback)
    {
        const char* pListing = m_pBridge->ListDevices();
        const int nStatus = StatusOf(pListing);
        std::lock_guard<std::mutex> lock(m_mutex);
        KeepListing(pListing);
        m_pCallback = pCallback;
        if (pCallback && !m_thread.joinable() && !m_bStop)
            m_thread = std::thread(&Library::Watch, this);
        return nStatus;
    }

    // Caller's thread only: the text stays valid until its next call.
    const char* ListDevices()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // After a command of the caller's bridge hung, only a listing of
            // its own lets it run commands again: the watcher's copy cannot.
            if (m_bListingKept && !m_pBridge->HasTimedOut()
                && std::chrono::steady_clock::now() - m_listingTime <= kListingFresh)
            {
                m_strCallerListing = m_strListing;
                return m_strCallerListing.c_str();
            }
        }
        const char* pListing = m_pBridge->ListDevices();
        std::lock_guard<std::mutex> lock(m_mutex);
        KeepListing(pListing);
        if (!pListing)
            return nullptr;
        m_strCallerListing = pListing;
        return m_strCallerListing.c_str();
    }

    // From any thread: running adb commands end now, and none is started
    // any more, neither for callers nor for the watcher.
    void Abort()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvStop.notify_all();
        m_pWatchBridge->Abort();
        m_pBridge->Abort();
    }

private:
    void Watch()
    {
        bool bReported = false;
        int nLastStatus = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_cvStop.wait_for(lock, kWatchInterval, [this] { return m_bStop; }))
        {
            lock.unlock();
            const char* pListing = m_pWatchBridge->ListDevices();
            const int nStatus = StatusOf(pListing);
            lock.lock();
            if (m_bStop)
                break;
            KeepListing(pListing);
            if (bReported && nStatus == nLastStatus)
                continue;
            bReported = true;
            nLastStatus = nStatus;
            const ADBChangeCallback pCallback = m_pCallback;
            lock.unlock();
            if (pCallback)
                pCallback(nStatus);
            lock.lock();
        }
    }

    // Under m_mutex. A listing that failed is not kept: the next caller asks adb.
    void KeepListing(const char* pListing)
    {
        m_bListingKept = pListing != nullptr;
        if (pListing)
        {
            m_strListing = pListing;
            m_listingTime = std::chrono::steady_clock::now();
        }
    }

    MacADBDelegates* m_pBridge = nullptr;
    MacADBDelegates* m_pWatchBridge = nullptr;
    bool m_bListingKept = false;
    std::string m_strListing;
    std::chrono::steady_clock::time_point m_listingTime;
    std::string m_strCallerListing;
    std::mutex m_mutex;
    std::condition_variable m_cvStop;
    bool m_bStop = false;
    ADBChangeCallback m_pCallback = nullptr;
    std::thread m_thread;
};

// The way in for every exported function. It counts the calls in progress,
// so that unloading can end their commands and wait for them, and it
// outlives the library's static objects on purpose: a call that comes while
// the program ends finds the library closed, not freed memory.
struct Gate
{
    std::mutex mutex;
    std::condition_variable cvIdle;
    Library* pLibrary = nullptr;
    int nCalls = 0;
    bool bClosed = false;
};

Gate& TheGate()
{
    static Gate* s_pGate = new Gate;
    return *s_pGate;
}

// Runs fn on the library, or answers whenClosed once it is being unloaded.
template <typename Result, typename Fn>
Result Call(Result whenClosed, Fn fn)
{
    Gate& gate = TheGate();
    Library* pLibrary;
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        if (gate.bClosed)
            return whenClosed;
        if (!gate.pLibrary)
            gate.pLibrary = new Library;
        pLibrary = gate.pLibrary;
        ++gate.nCalls;
    }
    const Result result = fn(*pLibrary);
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (--gate.nCalls == 0)
        gate.cvIdle.notify_all();
    return result;
}

// On unloading, and when the program ends with the library still loaded
// (a caller may be stuck in a hung command then): end the running commands,
// wait for the calls to return, stop the watcher.
__attribute__((destructor)) void CloseLibrary()
{
    Gate& gate = TheGate();
    Library* pLibrary;
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.bClosed = true;
        pLibrary = gate.pLibrary;
        gate.pLibrary = nullptr;
        if (!pLibrary)
            return;
        pLibrary->Abort();
        gate.cvIdle.wait(lock, [&gate] { return gate.nCalls == 0; });
    }
    delete pLibrary;
}
} // namespace

CORDLINK_EXPORT int AppInitialize(ADBChangeCallback pCallback, int, int)
{
    return Call(kStatusGone, [pCallback](Library& library) { return library.Initialize(pCallback); });
}

CORDLINK_EXPORT int RedirectTcpPort(int nLocalPort, int nDevicePort)
{
    return Call(0, [=](Library& library) { return library.Bridge()->RedirectTcpPort(nLocalPort, nDevicePort) ? 1 : 0; });
}

CORDLINK_EXPORT int RedirectUdpPort(int, int)
{
    // adb forwards stream sockets only.
    return 0;
}

CORDLINK_EXPORT int RemovePort(int nLocalPort)
{
    return Call(0, [=](Library& library) { return library.Bridge()->RemovePort(nLocalPort) ? 1 : 0; });
}

CORDLINK_EXPORT int RemoveAll()
{
    return Call(0, [](Library& library) { return library.Bridge()->RemoveAll() ? 1 : 0; });
}

CORDLINK_EXPORT const char* GetDeviceName()
{
    return Call<const char*>("", [](Library& library) { return library.Bridge()->GetDeviceName(); });
}

CORDLINK_EXPORT const char* ListDevices()
{
    return Call<const char*>(nullptr, [](Library& library) { return library.ListDevices(); });
}

CORDLINK_EXPORT const char* ListForwards()
{
    return Call<const char*>(nullptr, [](Library& library) { return library.Bridge()->ListForwards(); });
}

CORDLINK_EXPORT int RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort)
{
    return Call(0, [=](Library& library) {
        return library.Bridge()->RedirectDeviceTcpPort(pSerial, nLocalPort, nDevicePort) ? 1 : 0;
    });
}

CORDLINK_EXPORT int RemoveDevicePort(const char* pSerial, int nLocalPort)
{
    return Call(0, [=](Library& library) { return library.Bridge()->RemoveDevicePort(pSerial, nLocalPort) ? 1 : 0; });
}
