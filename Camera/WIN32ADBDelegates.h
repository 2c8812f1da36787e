#pragma once

#include "Camera/IADBDelegates.h"
#include "Platform/WinLibrary.h"

// The bridge of the Windows build: the functions of the bridge library that
// lies beside the executable, bound at run time: the six of a single device
// and four for several devices (device and forward lists, forwards by serial).
class WIN32ADBDelegates final : public IADBDelegates
{
public:
    // The bridge library's file name on this platform.
    static constexpr const char16_t* kLibraryName = u"libCordlink.so";

    typedef int (*AppInitializeFunc)(ADBChangeCallback pCallback, int nParam, int nFlag);
    typedef int (*RedirectPortFunc)(int nLocalPort, int nDevicePort);
    typedef int (*RemovePortFunc)(int nLocalPort);
    typedef int (*RemoveAllFunc)();
    typedef const char* (*GetDeviceNameFunc)();
    typedef const char* (*ListFunc)();
    typedef int (*RedirectDevicePortFunc)(const char* pSerial, int nLocalPort, int nDevicePort);
    typedef int (*RemoveDevicePortFunc)(const char* pSerial, int nLocalPort);

    WIN32ADBDelegates() = default;

    bool Load() override;
    void Unload() override;
    int AppInitialize(ADBChangeCallback pCallback, int nParam, bool bFlag) override;
    bool RedirectTcpPort(int nLocalPort, int nDevicePort) override;
    bool RedirectUdpPort(int nLocalPort, int nDevicePort) override;
    bool RemovePort(int nLocalPort) override;
    bool RemoveAll() override;
    const char* GetDeviceName() override;
    const char* ListDevices() override;
    const char* ListForwards() override;
    bool RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort) override;
    bool RemoveDevicePort(const char* pSerial, int nLocalPort) override;
    void Release() override;

    bool IsLoaded() const { return m_bLoaded; }

private:
    ~WIN32ADBDelegates() = default;

    Win32::HMODULE m_hModule = nullptr;
    AppInitializeFunc m_pAppInitialize = nullptr;
    RedirectPortFunc m_pRedirectTcpPort = nullptr;
    RedirectPortFunc m_pRedirectUdpPort = nullptr;
    RemovePortFunc m_pRemovePort = nullptr;
    RemoveAllFunc m_pRemoveAll = nullptr;
    GetDeviceNameFunc m_pGetDeviceName = nullptr;
    ListFunc m_pListDevices = nullptr;
    ListFunc m_pListForwards = nullptr;
    RedirectDevicePortFunc m_pRedirectDeviceTcpPort = nullptr;
    RemoveDevicePortFunc m_pRemoveDevicePort = nullptr;
    bool m_bLoaded = false;
};
