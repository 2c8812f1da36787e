#pragma once

#include "Camera/IADBDelegates.h"
#include "Platform/WinLibrary.h"

// The bridge of the Windows build: the six functions of the bridge library
// that lies beside the executable, bound at run time.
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

    WIN32ADBDelegates() = default;

    bool Load() override;
    void Unload() override;
    int AppInitialize(ADBChangeCallback pCallback, int nParam, bool bFlag) override;
    bool RedirectTcpPort(int nLocalPort, int nDevicePort) override;
    bool RedirectUdpPort(int nLocalPort, int nDevicePort) override;
    bool RemovePort(int nLocalPort) override;
    bool RemoveAll() override;
    const char* GetDeviceName() override;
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
    bool m_bLoaded = false;
};
