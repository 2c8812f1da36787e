/*
 * Joins two camera sources under one index range. An index below LocalCount() is answered by the
 * derived class; a higher one has LocalCount() subtracted and goes to the Android discovery, so
 * with 2 local cameras index 3 is Android device 1. Lookups run the other way and add the offset
 * back. The Android count is asked for anew on each call, because the discovery changes its list
 * in the background.
 */
#include "Camera/CombinedDeviceMgr.h"

#include "Camera/AndroidUsbDevices.h"

#include <QtGlobal>

#include <cstring>

CombinedDeviceMgr::CombinedDeviceMgr(AndroidUsbDevices* pAndroidDevices)
    : m_pAndroidDevices(pAndroidDevices)
{
}

CombinedDeviceMgr::~CombinedDeviceMgr()
{
    delete m_pAndroidDevices;
    m_pAndroidDevices = nullptr;
}

void CombinedDeviceMgr::Refresh()
{
    // A pure virtual call, so Refresh can run from a derived constructor but not from the one of
    // this class.
    EnumerateLocalCameras();
    m_pAndroidDevices->WaitFirstScan();
}

int CombinedDeviceMgr::GetDeviceCount()
{
    return LocalCount() + m_pAndroidDevices->GetDeviceCount();
}

const char* CombinedDeviceMgr::GetCameraName(int nIndex)
{
    if (nIndex < 0)
        return nullptr;
    if (nIndex < LocalCount())
        return LocalName(nIndex).c_str();
    const int nAndroidIndex = nIndex - LocalCount();
    if (nAndroidIndex < m_pAndroidDevices->GetDeviceCount())
        return m_pAndroidDevices->GetCameraName(nAndroidIndex);
    return nullptr;
}

int CombinedDeviceMgr::FindCamera(const char* pName)
{
    Q_ASSERT_X(pName, "CombinedDeviceMgr::FindCamera", "pName != nullptr");
    if (!pName)
        return -1;
    const size_t nLength = std::strlen(pName);
    for (int i = 0; i < LocalCount(); ++i)
    {
        // Length and bytes must both match, so "Cam" does not find "Cam 2". A local camera wins
        // over an Android device of the same name.
        const std::string& strName = LocalName(i);
        if (strName.size() == nLength && std::memcmp(strName.data(), pName, nLength) == 0)
            return i;
    }
    const int nAndroidIndex = m_pAndroidDevices->FindCamera(pName);
    return nAndroidIndex >= 0 ? LocalCount() + nAndroidIndex : -1;
}

const char* CombinedDeviceMgr::GetCameraId(int nIndex)
{
    if (nIndex < 0)
        return nullptr;
    if (nIndex < LocalCount())
        return LocalId(nIndex).c_str();
    const int nAndroidIndex = nIndex - LocalCount();
    if (nAndroidIndex >= m_pAndroidDevices->GetDeviceCount())
        return nullptr;
    // A phone over USB is known by adb's serial; one string per index, so
    // the ids of two entries can be held side by side.
    if (size_t(nAndroidIndex) >= m_androidIds.size())
        m_androidIds.resize(size_t(nAndroidIndex) + 1);
    const std::string strSerial = m_pAndroidDevices->GetSerial(nAndroidIndex);
    // A device that left after the count check has no serial and gets an empty id, which
    // FindCameraById refuses to look up.
    m_androidIds[size_t(nAndroidIndex)] = strSerial.empty() ? std::string() : "adb:" + strSerial;
    return m_androidIds[size_t(nAndroidIndex)].c_str();
}

int CombinedDeviceMgr::FindCameraById(const char* pId)
{
    if (!pId || !*pId)
        return -1;
    const size_t nLength = std::strlen(pId);
    for (int i = 0; i < LocalCount(); ++i)
    {
        const std::string& strId = LocalId(i);
        if (strId.size() == nLength && std::memcmp(strId.data(), pId, nLength) == 0)
            return i;
    }
    for (int i = 0; i < m_pAndroidDevices->GetDeviceCount(); ++i)
    {
        // Asking GetCameraId keeps the "adb:" prefix in one place.
        const char* pAndroidId = GetCameraId(LocalCount() + i);
        if (pAndroidId && std::strcmp(pAndroidId, pId) == 0)
            return LocalCount() + i;
    }
    return -1;
}

ICamera* CombinedDeviceMgr::CreateCamera(int nIndex, int nReserved)
{
    if (nIndex < 0)
        return nullptr;
    if (nIndex < LocalCount())
        return CreateLocalCamera(nIndex, nReserved);
    const int nAndroidIndex = nIndex - LocalCount();
    if (nAndroidIndex < m_pAndroidDevices->GetDeviceCount())
        return m_pAndroidDevices->CreateCamera(nAndroidIndex, nReserved);
    return nullptr;
}
