/*
 * Lists the cameras of the macOS build and opens the chosen one. EnumerateLocalCameras keeps the
 * capture devices whose model ID yields USB numbers, and CreateLocalCamera later opens an entry of
 * that list by its stored position, numbers and unique ID. The base class combines this list with
 * the Android side, which CreateCamera addresses directly when the network camera is switched on.
 */
#include "Camera/MacDeviceMgr.h"

#include "BuildConfig.h"
#include "Camera/AVFoundationCamera.h"
#include "Camera/AndroidUsbDevices.h"
#include "Globals.h"
#include "Platform/CaptureService.h"

#include <QtGlobal>

#include <climits>
#include <cstring>

static_assert(!kWindowsBuild, "the macOS device manager belongs to the macOS build");

namespace
{
const char kVendorMarker[] = "VendorID_";
const char kProductMarker[] = "ProductID_";
const char kTokenChars[] = "0123456789x";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "0x..." (at least 3 characters) is hexadecimal, anything else decimal;
// reading stops at the first character that is not a digit of the base.
bool ConvertToken(const char* pToken, size_t nLength, int* pnValue)
{
    // A token of one or two characters is read as decimal, so "0x" gives 0: the x ends the number.
    // An empty token also gives 0 and counts as success.
    int nBase = 10;
    size_t nStart = 0;
    if (nLength >= 3 && pToken[1] == 'x')
    {
        nBase = 16;
        nStart = 2;
    }
    long long nValue = 0;
    for (size_t i = nStart; i < nLength; ++i)
    {
        const int nDigit = HexDigit(pToken[i]);
        if (nDigit < 0 || nDigit >= nBase)
            break;
        nValue = nValue * nBase + nDigit;
        // Checked after each digit, so the wider type cannot overflow. Example: 2147483648 is
        // refused at its last digit, where 214748364 * 10 + 8 passes INT_MAX.
        if (nValue > INT_MAX)
            return false;
    }
    *pnValue = static_cast<int>(nValue);
    return true;
}
} // namespace

bool ParseModelID(const char* pModelID, int* pnVendorID, int* pnProductID)
{
    if (!pModelID)
        return false;
    const char* pVendor = std::strstr(pModelID, kVendorMarker);
    if (!pVendor)
        return false;
    pVendor += sizeof(kVendorMarker) - 1;
    if (*pVendor == '\0')
        return false;
    const size_t nVendorLength = std::strspn(pVendor, kTokenChars);
    if (pVendor[nVendorLength] == '\0')
        return false;

    // The search starts behind the vendor number, so a product marker placed before it is not
    // found. Example: "VendorID_1452 ProductID_34304" gives 1452 and 34304.
    const char* pProduct = std::strstr(pVendor + nVendorLength, kProductMarker);
    if (!pProduct)
        return false;
    pProduct += sizeof(kProductMarker) - 1;
    const size_t nProductLength = std::strspn(pProduct, kTokenChars);

    int nVendorID = 0;
    int nProductID = 0;
    // Both numbers are converted before either output is written, so a failure leaves the caller's
    // values untouched.
    if (!ConvertToken(pVendor, nVendorLength, &nVendorID) || !ConvertToken(pProduct, nProductLength, &nProductID))
        return false;
    *pnVendorID = nVendorID;
    *pnProductID = nProductID;
    return true;
}

MacDeviceMgr::MacDeviceMgr()
    : MacDeviceMgr(nullptr)
{
}

MacDeviceMgr::MacDeviceMgr(AndroidUsbDevices* pAndroidDevices)
    : CombinedDeviceMgr(pAndroidDevices ? pAndroidDevices : new AndroidUsbDevices())
{
    // Done here because a virtual call made while the base class is being constructed would not
    // reach this class's overrides, and m_vecLocalCameras would not exist yet.
    Refresh();
}

void MacDeviceMgr::EnumerateLocalCameras()
{
    const std::vector<Platform::CaptureDeviceRef> vecDevices =
        Platform::CaptureDevice::devicesWithMediaType(Platform::AVMediaTypeVideo);
    m_vecLocalCameras.clear();
    for (size_t i = 0; i < vecDevices.size(); ++i)
    {
        const Platform::CaptureDeviceRef& pDevice = vecDevices[i];
        LocalCameraInfo info;
        const std::string strModelID = pDevice->modelID();
        if (!ParseModelID(strModelID.c_str(), &info.nVendorID, &info.nProductID))
            continue;  // not a USB camera (a built-in one, for instance)
        info.strName = pDevice->localizedName();
        info.strUniqueID = pDevice->uniqueID();
        // The position in the full device list, not in m_vecLocalCameras. With a built-in camera
        // at 0 and a USB camera at 1, the USB camera becomes entry 0 with nDeviceIndex 1.
        info.nDeviceIndex = static_cast<int>(i);
        m_vecLocalCameras.push_back(info);
    }
}

ICamera* MacDeviceMgr::CreateCamera(int nIndex, int nReserved)
{
    if (g_bNetworkCamera)
        return m_pAndroidDevices->CreateNetworkCamera(nReserved);
    return CombinedDeviceMgr::CreateCamera(nIndex, nReserved);
}

// nIndex counts entries of m_vecLocalCameras and must lie below LocalCount(), as it is not checked
// here. The unique ID goes along with the position because the device list may have changed since
// the enumeration.
ICamera* MacDeviceMgr::CreateLocalCamera(int nIndex, int)
{
    const LocalCameraInfo& info = m_vecLocalCameras[static_cast<size_t>(nIndex)];
    AVFoundationCamera* pCamera = new AVFoundationCamera;
    if (!pCamera->Open(info.nDeviceIndex, info.nVendorID, info.nProductID, info.strUniqueID))
    {
        pCamera->Release();
        return nullptr;
    }
    return pCamera;
}
