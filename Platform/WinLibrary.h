#pragma once

// Run-time library loading of the Windows build: load a library by its path,
// look up an exported function by name, free the library, and the path of
// the running executable. The Linux backend is the dynamic loader
// (dlopen/dlsym/dlclose) and /proc/self/exe; a test may install its own
// loader (FakeLibraryLoader beside this file, or a DlLibraryLoader that
// pretends the executable lies elsewhere).

#include <cstdint>
#include <string>

namespace Win32
{
using WCHAR = char16_t;
using DWORD = uint32_t;
using BOOL = int;
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();

constexpr DWORD MAX_PATH = 260;

// Null when the library cannot be loaded.
HMODULE LoadLibraryW(const WCHAR* pFileName);
// Null when the library does not export the name.
FARPROC GetProcAddress(HMODULE hModule, const char* pProcName);
BOOL FreeLibrary(HMODULE hModule);
// Only hModule null (the executable) is supported. Writes at most nSize
// units including the terminating NUL and returns the units written without
// it; a path that does not fit is cut and nSize is returned; 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, WCHAR* pFileName, DWORD nSize);

// The folder separator of this platform's paths.
constexpr char16_t kPathSeparator = u'/';

class LibraryLoader
{
public:
    virtual ~LibraryLoader() = default;
    // UTF-8 paths; opaque handles, null on failure.
    virtual void* Open(const std::string& strPath) = 0;
    virtual void* Symbol(void* pHandle, const char* pName) = 0;
    virtual bool Close(void* pHandle) = 0;
    virtual std::string ExecutablePath() = 0;
};

// The system's dynamic loader. With a path given, ExecutablePath reports it
// instead of the running executable's.
class DlLibraryLoader : public LibraryLoader
{
public:
    explicit DlLibraryLoader(std::string strExecutablePath = std::string());
    void* Open(const std::string& strPath) override;
    void* Symbol(void* pHandle, const char* pName) override;
    bool Close(void* pHandle) override;
    std::string ExecutablePath() override;

private:
    std::string m_strExecutablePath;
};

// Null restores the system's loader. The caller keeps ownership.
void SetLibraryLoader(LibraryLoader* pLoader);

class ScopedLibraryLoader
{
public:
    explicit ScopedLibraryLoader(LibraryLoader* pLoader) { SetLibraryLoader(pLoader); }
    ~ScopedLibraryLoader() { SetLibraryLoader(nullptr); }
};

std::u16string Utf16FromPath(const std::string& strPath);
std::string PathFromUtf16(const std::u16string& strPath);
} // namespace Win32
