/*
 * Maps the Win32 library calls onto a replaceable LibraryLoader. Each call asks CurrentLoader for
 * the installed loader, or the system's when none is set, and converts between UTF-16 at the Win32
 * side and UTF-8 at the loader. A handle means something only to the loader that opened it, so the
 * loader should not be swapped while libraries are open.
 */
#include "Platform/WinLibrary.h"

#include <QString>

#include <climits>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

namespace Win32
{
namespace
{
std::mutex g_loaderMutex;
LibraryLoader* g_pLoader = nullptr;

LibraryLoader* CurrentLoader()
{
    static DlLibraryLoader s_systemLoader;
    // The lock covers only the choice of the pointer, not its use, so an installed loader must
    // outlive calls still running through it.
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    return g_pLoader ? g_pLoader : &s_systemLoader;
}
} // namespace

DlLibraryLoader::DlLibraryLoader(std::string strExecutablePath)
    : m_strExecutablePath(std::move(strExecutablePath))
{
}

void* DlLibraryLoader::Open(const std::string& strPath)
{
    // Bound at once, so that a library with unresolved symbols fails here and
    // not at its first call.
    return dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* DlLibraryLoader::Symbol(void* pHandle, const char* pName)
{
    return pHandle && pName ? dlsym(pHandle, pName) : nullptr;
}

bool DlLibraryLoader::Close(void* pHandle)
{
    // dlclose reports success as 0, the reverse of the bool returned here.
    return pHandle && dlclose(pHandle) == 0;
}

std::string DlLibraryLoader::ExecutablePath()
{
    if (!m_strExecutablePath.empty())
        return m_strExecutablePath;
    char szPath[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t nLength = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (nLength <= 0)
        return std::string();
    return std::string(szPath, static_cast<size_t>(nLength));
}

void SetLibraryLoader(LibraryLoader* pLoader)
{
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    g_pLoader = pLoader;
}

std::u16string Utf16FromPath(const std::string& strPath)
{
    const QString str = QString::fromUtf8(strPath.data(), static_cast<int>(strPath.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(str.utf16()), static_cast<size_t>(str.size()));
}

std::string PathFromUtf16(const std::u16string& strPath)
{
    return QString::fromUtf16(strPath.data(), static_cast<int>(strPath.size())).toUtf8().toStdString();
}

HMODULE LoadLibraryW(const WCHAR* pFileName)
{
    if (!pFileName || !*pFileName)
        return nullptr;
    return static_cast<HMODULE>(CurrentLoader()->Open(PathFromUtf16(pFileName)));
}

FARPROC GetProcAddress(HMODULE hModule, const char* pProcName)
{
    if (!hModule || !pProcName)
        return nullptr;
    return reinterpret_cast<FARPROC>(CurrentLoader()->Symbol(hModule, pProcName));
}

BOOL FreeLibrary(HMODULE hModule)
{
    return hModule && CurrentLoader()->Close(hModule) ? 1 : 0;
}

DWORD GetModuleFileNameW(HMODULE hModule, WCHAR* pFileName, DWORD nSize)
{
    if (hModule || !pFileName || nSize == 0)
        return 0;
    const std::u16string strPath = Utf16FromPath(CurrentLoader()->ExecutablePath());
    if (strPath.empty())
        return 0;
    // Equality counts as too long because of the NUL: a path of 10 units with nSize 10 is cut to 9
    // and returns 10, while nSize 11 holds it whole and also returns 10.
    if (strPath.size() >= nSize)
    {
        // Cut to fit, still terminated.
        strPath.copy(pFileName, nSize - 1);
        pFileName[nSize - 1] = u'\0';
        return nSize;
    }
    strPath.copy(pFileName, strPath.size());
    pFileName[strPath.size()] = u'\0';
    return static_cast<DWORD>(strPath.size());
}
} // namespace Win32
