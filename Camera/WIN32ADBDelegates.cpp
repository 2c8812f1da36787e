/*
 * Loads the bridge library from the executable's own folder and passes each operation on to a
 * function looked up in it by name. Load has to succeed first: m_bLoaded is set only when all ten
 * functions are bound, and each forwarding method tests it, so none calls through a null pointer.
 * Unload drops the module and its pointers together, and Release does that before deleting the
 * object.
 */
#include "Camera/WIN32ADBDelegates.h"

#include <string>

using namespace Win32;

namespace
{
// Func is deduced from the member pointer, so the header's typedef sets the call signature;
// GetProcAddress carries none, and the two must agree.
template <typename Func>
bool Bind(HMODULE hModule, const char* pName, Func* ppFunc)
{
    *ppFunc = reinterpret_cast<Func>(GetProcAddress(hModule, pName));
    return *ppFunc != nullptr;
}
} // namespace

bool WIN32ADBDelegates::Load()
{
    if (m_bLoaded)
        return true;

    WCHAR szPath[MAX_PATH];
    // A null module asks for the executable's path; a truncated one returns MAX_PATH itself, hence
    // the >= below.
    const DWORD nLength = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    // A path that did not fit would name another folder: no library from there.
    if (nLength == 0 || nLength >= MAX_PATH)
        return false;
    std::u16string strFolder(szPath, nLength);
    const size_t nSeparator = strFolder.rfind(kPathSeparator);
    if (nSeparator == std::u16string::npos)
        return false;
    // The separator stays: found at index 6, it leaves 7 units, and the file name can be appended
    // directly.
    strFolder.erase(nSeparator + 1);

    // An earlier failed Load may have left a module behind.
    Unload();
    const std::u16string strLibrary = strFolder + kLibraryName;
    m_hModule = LoadLibraryW(strLibrary.c_str());
    if (!m_hModule)
        return false;

    // The first missing name ends the chain; pointers bound so far stay set but unused, as
    // m_bLoaded is still false.
    if (!Bind(m_hModule, "AppInitialize", &m_pAppInitialize) ||
        !Bind(m_hModule, "RedirectTcpPort", &m_pRedirectTcpPort) ||
        !Bind(m_hModule, "RedirectUdpPort", &m_pRedirectUdpPort) ||
        !Bind(m_hModule, "RemovePort", &m_pRemovePort) || !Bind(m_hModule, "RemoveAll", &m_pRemoveAll) ||
        !Bind(m_hModule, "GetDeviceName", &m_pGetDeviceName) || !Bind(m_hModule, "ListDevices", &m_pListDevices) ||
        !Bind(m_hModule, "ListForwards", &m_pListForwards) ||
        !Bind(m_hModule, "RedirectDeviceTcpPort", &m_pRedirectDeviceTcpPort) ||
        !Bind(m_hModule, "RemoveDevicePort", &m_pRemoveDevicePort))
        return false;

    m_bLoaded = true;
    return true;
}

void WIN32ADBDelegates::Unload()
{
    if (m_hModule)
    {
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
        // These point into the library's code, which may be unmapped once it is freed.
        m_pAppInitialize = nullptr;
        m_pRedirectTcpPort = nullptr;
        m_pRedirectUdpPort = nullptr;
        m_pRemovePort = nullptr;
        m_pRemoveAll = nullptr;
        m_pGetDeviceName = nullptr;
        m_pListDevices = nullptr;
        m_pListForwards = nullptr;
        m_pRedirectDeviceTcpPort = nullptr;
        m_pRemoveDevicePort = nullptr;
    }
    m_bLoaded = false;
}

// Without a successful Load the operations answer as a bridge without a
// device would: no change, nothing forwarded, no name.
int WIN32ADBDelegates::AppInitialize(ADBChangeCallback pCallback, int nParam, bool bFlag)
{
    return m_bLoaded ? m_pAppInitialize(pCallback, nParam, bFlag ? 1 : 0) : 1;
}

bool WIN32ADBDelegates::RedirectTcpPort(int nLocalPort, int nDevicePort)
{
    return m_bLoaded && m_pRedirectTcpPort(nLocalPort, nDevicePort) != 0;
}

bool WIN32ADBDelegates::RedirectUdpPort(int nLocalPort, int nDevicePort)
{
    return m_bLoaded && m_pRedirectUdpPort(nLocalPort, nDevicePort) != 0;
}

bool WIN32ADBDelegates::RemovePort(int nLocalPort)
{
    return m_bLoaded && m_pRemovePort(nLocalPort) != 0;
}

bool WIN32ADBDelegates::RemoveAll()
{
    return m_bLoaded && m_pRemoveAll() != 0;
}

const char* WIN32ADBDelegates::GetDeviceName()
{
    // Empty text here, but null from the two lists below: callers must tell them apart.
    return m_bLoaded ? m_pGetDeviceName() : "";
}

const char* WIN32ADBDelegates::ListDevices()
{
    return m_bLoaded ? m_pListDevices() : nullptr;
}

const char* WIN32ADBDelegates::ListForwards()
{
    return m_bLoaded ? m_pListForwards() : nullptr;
}

bool WIN32ADBDelegates::RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort)
{
    // A null serial is refused before the library sees it.
    return m_bLoaded && pSerial && m_pRedirectDeviceTcpPort(pSerial, nLocalPort, nDevicePort) != 0;
}

bool WIN32ADBDelegates::RemoveDevicePort(const char* pSerial, int nLocalPort)
{
    return m_bLoaded && pSerial && m_pRemoveDevicePort(pSerial, nLocalPort) != 0;
}

void WIN32ADBDelegates::Release()
{
    // Also frees a module left by a Load that failed at a missing function.
    Unload();
    // The destructor is private, so objects live on the heap and end here.
    delete this;
}
