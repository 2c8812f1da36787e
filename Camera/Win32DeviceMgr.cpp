/*
 * Walks the DirectShow video input category, keeping a name, a device path and a source filter for
 * each camera, and opens a chosen camera from its stored filter. The list owns one reference to
 * each filter and holds COM open around them. An index is a position in the latest enumeration, so
 * a new one may shift it.
 */
#include "Camera/Win32DeviceMgr.h"

#include "BuildConfig.h"
#include "Camera/AndroidUsbDevices.h"
#include "Camera/DShowCamera.h"
#include "Camera/WIN32ADBDelegates.h"

#include <QString>
#include <QtGlobal>

#include <cstring>

static_assert(kWindowsBuild, "the Windows device manager belongs to the Windows build");

using namespace Win32;

namespace
{
// A text property of a device, whole UTF-16 as UTF-8 (at most
// kMaxNameUnits units); empty when it cannot be read.
std::string ReadText(IPropertyBag* pBag, const WCHAR* pProperty)
{
    std::string strText;
    VARIANT var;
    VariantInit(&var);
    // The type tag is tested before bstrVal is read, since a VARIANT can hold other types.
    if (SUCCEEDED(pBag->Read(pProperty, &var, nullptr)) && var.vt == VT_BSTR && var.bstrVal)
    {
        int nUnits = 0;
        while (nUnits < VideoInputList::kMaxNameUnits && var.bstrVal[nUnits] != 0)
            ++nUnits;
        // An unpaired surrogate becomes '?', never bytes that are not UTF-8.
        strText = QString::fromUtf16(var.bstrVal, nUnits).toUtf8().toStdString();
    }
    // Frees the string, so it must follow the copy; after a failed read the VARIANT is still
    // validly empty.
    VariantClear(&var);
    return strText;
}
} // namespace

VideoInputList::VideoInputList()
{
    // S_FALSE, COM already initialised on this thread, counts as success and needs its
    // CoUninitialize too; a real failure must not be balanced.
    m_bComInitialized = SUCCEEDED(CoInitialize(nullptr));
    Enumerate();
}

VideoInputList::~VideoInputList()
{
    // The filters are COM objects and must go before COM does.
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
    // Only now, so that a failure above keeps the old list.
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
                // A device without readable properties is left out and takes no index.
                continue;
            }
            VideoInputInfo info;
            info.strName = ReadText(pBag, u"FriendlyName");
            // The device path tells two cameras of one model apart.
            info.strPath = ReadText(pBag, u"DevicePath");
            pBag->Release();

            // The source filter is instantiated now; a device that cannot be
            // bound is still listed, and opening it fails.
            if (FAILED(pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                              reinterpret_cast<void**>(&info.pSourceFilter))))
                info.pSourceFilter = nullptr;
            // The copied entry takes over the filter reference; VideoInputInfo has no destructor
            // that would release it.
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
    : CombinedDeviceMgr(pAndroidDevices ? pAndroidDevices : new AndroidUsbDevices(new WIN32ADBDelegates))
{
    m_pVideoInputs = new VideoInputList;
    // The list must exist by now: EnumerateLocalCameras and LocalCount dereference it.
    Refresh();
}

Win32DeviceMgr::~Win32DeviceMgr()
{
    delete m_pVideoInputs;
    m_pVideoInputs = nullptr;
}

void Win32DeviceMgr::EnumerateLocalCameras()
{
    m_pVideoInputs->Enumerate();
}

ICamera* Win32DeviceMgr::CreateLocalCamera(int nIndex, int nReserved)
{
    DShowCamera* pCamera = new DShowCamera;
    // nIndex is not checked here or in At, so it must be below LocalCount().
    if (!pCamera->Open(m_pVideoInputs->At(nIndex).pSourceFilter, nReserved))
    {
        pCamera->Release();
        return nullptr;
    }
    return pCamera;
}
