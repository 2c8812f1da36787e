/*
 * Stands in for the system's library loading with a map from path to symbols and an open count. A
 * handle is the address of the map's entry, which std::map keeps stable as others are added. Open
 * raises the count, Close lowers it, and Symbol answers only while it is above zero.
 */
#include "doubles/FakeWinLibrary.h"

namespace Win32
{
FakeLibraryLoader::FakeLibraryLoader(std::string strExecutablePath)
    : m_strExecutablePath(std::move(strExecutablePath))
{
}

void FakeLibraryLoader::AddLibrary(const std::string& strPath, std::map<std::string, void*> mapSymbols)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Registering a path again replaces its symbols but keeps its open count.
    m_mapLibraries[strPath].mapSymbols = std::move(mapSymbols);
}

void* FakeLibraryLoader::Open(const std::string& strPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecOpened.push_back(strPath);
    auto it = m_mapLibraries.find(strPath);
    if (it == m_mapLibraries.end())
        return nullptr;
    ++it->second.nOpenCount;
    return &it->second;
}

void* FakeLibraryLoader::Symbol(void* pHandle, const char* pName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_mapLibraries)
    {
        // The handle is only compared, never dereferenced, so an unknown or fully closed one just
        // finds no match.
        if (&entry.second == pHandle && entry.second.nOpenCount > 0)
        {
            auto it = entry.second.mapSymbols.find(pName);
            return it == entry.second.mapSymbols.end() ? nullptr : it->second;
        }
    }
    return nullptr;
}

bool FakeLibraryLoader::Close(void* pHandle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_mapLibraries)
    {
        if (&entry.second == pHandle && entry.second.nOpenCount > 0)
        {
            --entry.second.nOpenCount;
            return true;
        }
    }
    return false;
}

std::vector<std::string> FakeLibraryLoader::OpenedPaths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecOpened;
}

int FakeLibraryLoader::LoadedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int nCount = 0;
    // Sums opens, not libraries: one opened twice and closed once counts 1.
    for (const auto& entry : m_mapLibraries)
        nCount += entry.second.nOpenCount;
    return nCount;
}
} // namespace Win32
