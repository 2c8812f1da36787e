#include "Camera/Win32DeviceMgr.h"

#include "BuildConfig.h"
#include "Camera/AndroidUsbDevices.h"
#include "Camera/DShowCamera.h"
#include "Camera/WIN32ADBDelegates.h"

#include <QtGlobal>

#include <cstring>

static_assert(kWindowsBuild, "the Windows device manager belongs to the Windows build");

using namespace Win32;

VideoInputList::VideoInputList()
{
    m_bComInitialized = SUCCEEDED(CoInitialize(nullptr));
    Enumerate();
}

VideoInputList::~VideoInputList()
{
    Clear();
    if (m_bComInitialized)
        CoUninitialize();
}

void VideoInputList::Clear()
{
    for (VideoInputInfo& info : m_vecEntries)
        SafeRelease(&info.pSourceFilter);
    m_vecEntries.clear();
}

void VideoInputList::Enumerate()
{
    ICreateDevEnum* pDevEnum = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&pDevEnum))) ||
        !pDevEnum)
        return;
    Clear();

    IEnumMoniker* pEnum = nullptr;
    // S_FALSE: an empty category, no enumerator.
    if (pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0) == S_OK && pEnum)
    {
        IMoniker* pMoniker = nullptr;
        while (pEnum->Next(1, &pMoniker, nullptr) == S_OK)
        {
            IPropertyBag* pBag = nullptr;
            if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&pBag))))
            {
                pMoniker->Release();
                continue;
            }
            VideoInputInfo info;
            VARIANT var;
            VariantInit(&var);
            if (SUCCEEDED(pBag->Read(u"FriendlyName", &var, nullptr)) && var.vt == VT_BSTR && var.bstrVal)
            {
                for (int i = 0; i < kMaxNameUnits && var.bstrVal[i] != 0; ++i)
                    info.strName.push_back(static_cast<char>(var.bstrVal[i] & 0xFF));
            }
            VariantClear(&var);
            pBag->Release();

            // The source filter is instantiated now; a device that cannot be
            // bound is still listed, and opening it fails.
            if (FAILED(pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                              reinterpret_cast<void**>(&info.pSourceFilter))))
                info.pSourceFilter = nullptr;
            m_vecEntries.push_back(info);
            pMoniker->Release();
        }
        pEnum->Release();
    }
    pDevEnum->Release();
}

Win32DeviceMgr::Win32DeviceMgr()
    : Win32DeviceMgr(nullptr)
{
}

Win32DeviceMgr::Win32DeviceMgr(AndroidUsbDevices* pAndroidDevices)
{
    m_pVideoInputs = new VideoInputList;
    m_pAndroidDevices = pAndroidDevices ? pAndroidDevices : new AndroidUsbDevices(new WIN32ADBDelegates);
    Refresh();
}

Win32DeviceMgr::~Win32DeviceMgr()
{
    delete m_pAndroidDevices;
    m_pAndroidDevices = nullptr;
    delete m_pVideoInputs;
    m_pVideoInputs = nullptr;
}

void Win32DeviceMgr::Refresh()
{
    m_pVideoInputs->Enumerate();
    m_pAndroidDevices->WaitFirstScan();
}

int Win32DeviceMgr::GetDeviceCount()
{
    return LocalCount() + m_pAndroidDevices->GetDeviceCount();
}

const char* Win32DeviceMgr::GetCameraName(int nIndex)
{
    if (nIndex < 0)
        return nullptr;
    if (nIndex < LocalCount())
        return m_pVideoInputs->At(nIndex).strName.c_str();
    const int nAndroidIndex = nIndex - LocalCount();
    if (nAndroidIndex < m_pAndroidDevices->GetDeviceCount())
        return m_pAndroidDevices->GetCameraName(nAndroidIndex);
    return nullptr;
}

int Win32DeviceMgr::FindCamera(const char* pName)
{
    Q_ASSERT_X(pName, "Win32DeviceMgr::FindCamera", "pName != nullptr");
    if (!pName)
        return -1;
    const size_t nLength = std::strlen(pName);
    for (int i = 0; i < LocalCount(); ++i)
    {
        const std::string& strName = m_pVideoInputs->At(i).strName;
        if (strName.size() == nLength && std::memcmp(strName.data(), pName, nLength) == 0)
            return i;
    }
    const int nAndroidIndex = m_pAndroidDevices->FindCamera(pName);
    return nAndroidIndex >= 0 ? LocalCount() + nAndroidIndex : -1;
}

ICamera* Win32DeviceMgr::CreateCamera(int nIndex, int nReserved)
{
    if (nIndex < 0)
        return nullptr;
    if (nIndex < LocalCount())
    {
        DShowCamera* pCamera = new DShowCamera;
        if (!pCamera->Open(m_pVideoInputs->At(nIndex).pSourceFilter, nReserved))
        {
            pCamera->Release();
            return nullptr;
        }
        return pCamera;
    }
    const int nAndroidIndex = nIndex - LocalCount();
    if (nAndroidIndex < m_pAndroidDevices->GetDeviceCount())
        return m_pAndroidDevices->CreateCamera(nAndroidIndex, nReserved);
    return nullptr;
}
