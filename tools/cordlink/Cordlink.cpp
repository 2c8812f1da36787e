// The Android debug bridge library of the Windows build, on top of the adb
// command-line tool (run directly, never through a shell). Six functions with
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
// after a start without one. The watcher ends when the library is unloaded.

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

int StatusOf(IADBDelegates* pBridge)
{
    switch (pBridge->AppInitialize(nullptr, 0, false))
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
    {
        m_pBridge = new MacADBDelegates;
        m_pBridge->Load();
    }

    ~Library()
    {
        StopWatcher();
        m_pBridge->Release();
    }

    IADBDelegates* Bridge() { return m_pBridge; }

    int Initialize(ADBChangeCallback pCallback)
    {
        const int nStatus = StatusOf(m_pBridge);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pCallback = pCallback;
        if (pCallback && !m_thread.joinable())
        {
            m_bStop = false;
            m_thread = std::thread(&Library::Watch, this);
        }
        return nStatus;
    }

private:
    void StopWatcher()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvStop.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Watch()
    {
        MacADBDelegates* pWatchBridge = new MacADBDelegates(std::string(), kWatchTimeoutMs);
        pWatchBridge->Load();
        bool bReported = false;
        int nLastStatus = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_cvStop.wait_for(lock, kWatchInterval, [this] { return m_bStop; }))
        {
            lock.unlock();
            const int nStatus = StatusOf(pWatchBridge);
            lock.lock();
            if (m_bStop)
                break;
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
        lock.unlock();
        pWatchBridge->Release();
    }

    MacADBDelegates* m_pBridge = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cvStop;
    bool m_bStop = false;
    ADBChangeCallback m_pCallback = nullptr;
    std::thread m_thread;
};

Library& TheLibrary()
{
    // Destroyed when the library is unloaded, which stops the watcher.
    static Library s_library;
    return s_library;
}
} // namespace

CORDLINK_EXPORT int AppInitialize(ADBChangeCallback pCallback, int, int)
{
    return TheLibrary().Initialize(pCallback);
}

CORDLINK_EXPORT int RedirectTcpPort(int nLocalPort, int nDevicePort)
{
    return TheLibrary().Bridge()->RedirectTcpPort(nLocalPort, nDevicePort) ? 1 : 0;
}

CORDLINK_EXPORT int RedirectUdpPort(int, int)
{
    // adb forwards stream sockets only.
    return 0;
}

CORDLINK_EXPORT int RemovePort(int nLocalPort)
{
    return TheLibrary().Bridge()->RemovePort(nLocalPort) ? 1 : 0;
}

CORDLINK_EXPORT int RemoveAll()
{
    return TheLibrary().Bridge()->RemoveAll() ? 1 : 0;
}

CORDLINK_EXPORT const char* GetDeviceName()
{
    return TheLibrary().Bridge()->GetDeviceName();
}
