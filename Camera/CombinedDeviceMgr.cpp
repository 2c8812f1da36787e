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
        const std::string& strName = LocalName(i);
        if (strName.size() == nLength && std::memcmp(strName.data(), pName, nLength) == 0)
            return i;
    }
    const int nAndroidIndex = m_pAndroidDevices->FindCamera(pName);
    return nAndroidIndex >= 0 ? LocalCount() + nAndroidIndex : -1;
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
