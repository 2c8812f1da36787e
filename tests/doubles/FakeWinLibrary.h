#pragma once

// Test double of the library loader: libraries are named maps of functions
// that a test registers under a path; the executable's path is the test's.
// Counts what was loaded and freed. Install it with ScopedLibraryLoader.

#include "Platform/WinLibrary.h"

#include <map>
#include <mutex>
#include <vector>

namespace Win32
{
class FakeLibraryLoader : public LibraryLoader
{
public:
    explicit FakeLibraryLoader(std::string strExecutablePath);

    void AddLibrary(const std::string& strPath, std::map<std::string, void*> mapSymbols);

    void* Open(const std::string& strPath) override;
    void* Symbol(void* pHandle, const char* pName) override;
    bool Close(void* pHandle) override;
    std::string ExecutablePath() override { return m_strExecutablePath; }

    // Paths asked for, in order, loaded or not.
    std::vector<std::string> OpenedPaths() const;
    int LoadedCount() const;  // handles open now

private:
    struct Library
    {
        std::map<std::string, void*> mapSymbols;
        int nOpenCount = 0;
    };
    std::string m_strExecutablePath;
    mutable std::mutex m_mutex;
    std::map<std::string, Library> m_mapLibraries;
    std::vector<std::string> m_vecOpened;
};
} // namespace Win32
