#include "Platform/UsbControl.h"

#include "Platform/UvcDescriptors.h"
#include "Platform/V4L2Nodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{
std::mutex g_hostMutex;
UsbHost* g_pHost = nullptr;

bool IsDirectory(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What uvcvideo reports as the bus of a device's capture node:
// "usb-" + the host controller's name + "-" + the device's path on it.
// Empty when the device's folder does not show them.
std::string UsbBusInfo(const std::string& strDeviceDir)
{
    char* pReal = realpath(strDeviceDir.c_str(), nullptr);
    if (!pReal)
        return std::string();
    const std::string strReal(pReal);
    free(pReal);
    std::string strDevPath;
    std::ifstream file(strDeviceDir + "/devpath");
    if (!std::getline(file, strDevPath) || strDevPath.empty())
        return std::string();
    // .../<controller>/usbN/N-P[.P...]: the controller is the folder above the root hub.
    std::string strController;
    std::string strPrevious;
    size_t nStart = 0;
    while (nStart <= strReal.size())
    {
        const size_t nEnd = std::min(strReal.find('/', nStart), strReal.size());
        const std::string strPart = strReal.substr(nStart, nEnd - nStart);
        if (strPart.size() > 3 && strPart.compare(0, 3, "usb") == 0 &&
            strPart.find_first_not_of("0123456789", 3) == std::string::npos)
        {
            strController = strPrevious;
            break;
        }
        strPrevious = strPart;
        nStart = nEnd + 1;
    }
    if (strController.empty())
        return std::string();
    return "usb-" + strController + "-" + strDevPath;
}

bool Matches(uint16_t nWanted, long nValue)
{
    return nWanted == kIOUSBFindInterfaceDontCare || nWanted == nValue;
}

// The interface's capture node, reached through the uvcvideo driver bound to it.
//
// A control request maps onto the driver's extension-unit query like this:
//   bmRequestType 0x21 (class, to an interface) and bRequest SET_CUR
//                    -> query UVC_SET_CUR (the driver's query codes are the
//                       UVC request codes)
//   wIndex high byte -> unit (the entity id); the low byte, the interface
//                       number, is given by the node itself
//   wValue high byte -> selector (the control selector)
//   wLength, pData   -> size, data
// The driver accepts only an extension unit of the camera's chain and a
// selector that the unit declares in its descriptor (selector n is bit n - 1
// of its bmControls; selector 0 never exists); anything else comes back as
// an error (ENOENT), which is reported like a failed request.
//
// Requests to the camera terminal and the processing unit (GET_* as 0xA1,
// SET_CUR as 0x21) reach the V4L2 controls uvcvideo made of them, and are
// answered as a camera answers them: a request the unit cannot take (a
// control it lacks, a wrong length, a value out of range, a control held by
// its auto mode) stalls the pipe, and the interface's request error code
// control (entity 0, selector 2) tells why.
class LinuxUsbInterface : public UsbInterface
{
public:
    LinuxUsbInterface(std::string strNode, UvcStandardUnits units)
        : m_strNode(std::move(strNode)), m_units(units)
    {
    }
    ~LinuxUsbInterface() override
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }

    IOReturn USBInterfaceOpen() override
    {
        if (m_nFd >= 0)
            return kIOReturnExclusiveAccess;
        m_nFd = open(m_strNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return m_nFd < 0 ? IOReturnFromErrno(errno) : kIOReturnSuccess;
    }

    IOReturn USBInterfaceClose() override
    {
        if (m_nFd < 0)
            return kIOReturnNotOpen;
        close(m_nFd);
        m_nFd = -1;
        return kIOReturnSuccess;
    }

    IOReturn ControlRequest(uint8_t nPipeRef, IOUSBDevRequest* pRequest) override
    {
        if (m_nFd < 0)
            return kIOReturnNotOpen;
        if (nPipeRef != 0 || !pRequest || (pRequest->wLength > 0 && !pRequest->pData))
            return kIOReturnBadArgument;
        const int nEntity = pRequest->wIndex >> 8;
        if ((pRequest->bmRequestType == 0x21 || pRequest->bmRequestType == 0xA1) &&
            (nEntity == 0 || nEntity == m_units.nCameraTerminal || nEntity == m_units.nProcessingUnit))
            return StandardRequest(pRequest);
        if (pRequest->bmRequestType != 0x21 || pRequest->bRequest != UVC_SET_CUR)
            return kIOReturnUnsupported;
        uvc_xu_control_query query;
        std::memset(&query, 0, sizeof(query));
        query.unit = static_cast<__u8>(pRequest->wIndex >> 8);
        query.selector = static_cast<__u8>(pRequest->wValue >> 8);
        query.query = UVC_SET_CUR;
        query.size = pRequest->wLength;
        query.data = static_cast<__u8*>(pRequest->pData);
        if (Xioctl(m_nFd, UVCIOC_CTRL_QUERY, &query) < 0)
            return IOReturnFromErrno(errno);
        pRequest->wLenDone = pRequest->wLength;
        return kIOReturnSuccess;
    }

private:
    // The request error codes of the class.
    enum : uint8_t
    {
        kNoError = 0x00,
        kWrongState = 0x02,
        kOutOfRange = 0x04,
        kInvalidControl = 0x06,
        kInvalidRequest = 0x07,
    };
    enum class Kind
    {
        Value,     // a number of wLength bytes, little-endian
        Signed,    // the same, signed
        AeMode,    // a bitmap of modes against uvcvideo's menu
        ZoomSpeed  // bZoom, bDigitalZoom, bSpeed against a signed speed
    };
    struct Mapping
    {
        bool bCamera;  // camera terminal, else processing unit
        uint8_t nSelector;
        uint32_t uId;
        uint16_t nLength;
        Kind eKind;
        uint32_t uDeclared;  // its bit in the unit's bmControls
    };

    static const Mapping* FindMapping(bool bCamera, uint8_t nSelector)
    {
        static const Mapping s_arrMappings[] = {
            {true, UVC_CT_AE_MODE_CONTROL, V4L2_CID_EXPOSURE_AUTO, 1, Kind::AeMode, 1u << 1},
            {true, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, V4L2_CID_EXPOSURE_ABSOLUTE, 4, Kind::Value, 1u << 3},
            {true, UVC_CT_FOCUS_ABSOLUTE_CONTROL, V4L2_CID_FOCUS_ABSOLUTE, 2, Kind::Value, 1u << 5},
            {true, UVC_CT_FOCUS_AUTO_CONTROL, V4L2_CID_FOCUS_AUTO, 1, Kind::Value, 1u << 17},
            {true, UVC_CT_ZOOM_ABSOLUTE_CONTROL, V4L2_CID_ZOOM_ABSOLUTE, 2, Kind::Value, 1u << 9},
            {true, UVC_CT_ZOOM_RELATIVE_CONTROL, V4L2_CID_ZOOM_CONTINUOUS, 3, Kind::ZoomSpeed, 1u << 10},
            {false, UVC_PU_BRIGHTNESS_CONTROL, V4L2_CID_BRIGHTNESS, 2, Kind::Signed, 1u << 0},
            {false, UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2, Kind::Value,
             1u << 6},
            {false, UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, V4L2_CID_AUTO_WHITE_BALANCE, 1, Kind::Value,
             1u << 12},
        };
        for (const Mapping& mapping : s_arrMappings)
            if (mapping.bCamera == bCamera && mapping.nSelector == nSelector)
                return &mapping;
        return nullptr;
    }

    IOReturn Stall(uint8_t nCode)
    {
        m_nErrorCode = nCode;
        return kIOUSBPipeStalled;
    }

    static void PutLe(uint8_t* pData, uint16_t nLength, int64_t nValue)
    {
        for (uint16_t i = 0; i < nLength; ++i)
            pData[i] = static_cast<uint8_t>(static_cast<uint64_t>(nValue) >> (8 * i));
    }

    static int64_t GetLe(const uint8_t* pData, uint16_t nLength, bool bSigned)
    {
        uint64_t u = 0;
        for (uint16_t i = 0; i < nLength; ++i)
            u |= static_cast<uint64_t>(pData[i]) << (8 * i);
        if (bSigned && nLength < 8 && (u >> (8 * nLength - 1)) & 1)
            u |= ~uint64_t(0) << (8 * nLength);
        return static_cast<int64_t>(u);
    }

    // The modes uvcvideo's menu indices stand for: auto, manual, shutter
    // priority, aperture priority.
    static constexpr uint8_t kAeModeBits[4] = {0x02, 0x01, 0x04, 0x08};

    IOReturn StandardRequest(IOUSBDevRequest* pRequest)
    {
        const int nEntity = pRequest->wIndex >> 8;
        const uint8_t nSelector = static_cast<uint8_t>(pRequest->wValue >> 8);
        const bool bSet = pRequest->bmRequestType == 0x21;
        auto* pData = static_cast<uint8_t*>(pRequest->pData);
        if (bSet != (pRequest->bRequest == UVC_SET_CUR))
            return Stall(kInvalidRequest);
        if (nEntity == 0)
        {
            // The interface: only its request error code.
            if (nSelector != UVC_VC_REQUEST_ERROR_CODE_CONTROL || pRequest->bRequest != UVC_GET_CUR ||
                pRequest->wLength != 1)
                return Stall(kInvalidControl);
            pData[0] = m_nErrorCode;
            pRequest->wLenDone = 1;
            return kIOReturnSuccess;
        }
        const bool bCamera = nEntity == m_units.nCameraTerminal;
        const Mapping* pMapping = FindMapping(bCamera, nSelector);
        const uint32_t uDeclared = bCamera ? m_units.uCameraControls : m_units.uProcessingControls;
        v4l2_queryctrl query;
        std::memset(&query, 0, sizeof(query));
        if (pMapping)
            query.id = pMapping->uId;
        if (!pMapping || !(uDeclared & pMapping->uDeclared) || Xioctl(m_nFd, VIDIOC_QUERYCTRL, &query) < 0 ||
            (query.flags & V4L2_CTRL_FLAG_DISABLED))
            return Stall(kInvalidControl);
        const uint16_t nLength = pRequest->bRequest == UVC_GET_INFO ? 1 : pRequest->bRequest == UVC_GET_LEN ? 2
                                                                                                          : pMapping->nLength;
        if (pRequest->wLength != nLength)
            return Stall(kInvalidRequest);
        m_nErrorCode = kNoError;
        pRequest->wLenDone = nLength;
        switch (pRequest->bRequest)
        {
        case UVC_GET_INFO:
            // GET and SET supported; disabled while its auto mode holds it.
            pData[0] = 0x03 | ((query.flags & V4L2_CTRL_FLAG_INACTIVE) ? 0x04 : 0x00) |
                       ((query.flags & V4L2_CTRL_FLAG_VOLATILE) ? 0x08 : 0x00);
            return kIOReturnSuccess;
        case UVC_GET_LEN: PutLe(pData, 2, pMapping->nLength); return kIOReturnSuccess;
        case UVC_SET_CUR: return SetCurrent(*pMapping, query, pData);
        default: break;
        }
        if (pMapping->eKind == Kind::AeMode)
        {
            if (pRequest->bRequest == UVC_GET_RES)
            {
                // The modes the camera offers.
                uint8_t nModes = 0;
                for (int i = 0; i < 4; ++i)
                {
                    v4l2_querymenu menu;
                    std::memset(&menu, 0, sizeof(menu));
                    menu.id = query.id;
                    menu.index = static_cast<uint32_t>(i);
                    if (i >= query.minimum && i <= query.maximum && Xioctl(m_nFd, VIDIOC_QUERYMENU, &menu) == 0)
                        nModes |= kAeModeBits[i];
                }
                pData[0] = nModes;
                return kIOReturnSuccess;
            }
            int nIndex = query.default_value;
            if (pRequest->bRequest == UVC_GET_CUR && !GetCurrent(query.id, &nIndex))
                return Stall(kWrongState);
            if ((pRequest->bRequest != UVC_GET_CUR && pRequest->bRequest != UVC_GET_DEF) || nIndex < 0 || nIndex > 3)
                return Stall(kInvalidRequest);
            pData[0] = kAeModeBits[nIndex];
            return kIOReturnSuccess;
        }
        int64_t nValue = 0;
        switch (pRequest->bRequest)
        {
        case UVC_GET_MIN: nValue = pMapping->eKind == Kind::ZoomSpeed ? 1 : query.minimum; break;
        case UVC_GET_MAX: nValue = query.maximum; break;
        case UVC_GET_RES: nValue = std::max(1, query.step); break;
        case UVC_GET_DEF: nValue = pMapping->eKind == Kind::ZoomSpeed ? 1 : query.default_value; break;
        case UVC_GET_CUR:
        {
            int nCurrent = 0;
            if (!GetCurrent(query.id, &nCurrent))
                return Stall(kWrongState);
            nValue = nCurrent;
            break;
        }
        default: return Stall(kInvalidRequest);
        }
        if (pMapping->eKind == Kind::ZoomSpeed)
        {
            // bZoom: 0 stop, 1 toward telephoto, 0xFF toward wide angle.
            const bool bCurrent = pRequest->bRequest == UVC_GET_CUR;
            pData[0] = !bCurrent || nValue == 0 ? 0x00 : nValue > 0 ? 0x01 : 0xFF;
            pData[1] = 0;
            pData[2] = static_cast<uint8_t>(std::min<int64_t>(255, nValue < 0 ? -nValue : nValue));
            return kIOReturnSuccess;
        }
        PutLe(pData, nLength, nValue);
        return kIOReturnSuccess;
    }

    bool GetCurrent(uint32_t uId, int* pnValue)
    {
        v4l2_control control = {uId, 0};
        if (Xioctl(m_nFd, VIDIOC_G_CTRL, &control) < 0)
            return false;
        *pnValue = control.value;
        return true;
    }

    IOReturn SetCurrent(const Mapping& mapping, const v4l2_queryctrl& query, const uint8_t* pData)
    {
        int64_t nValue = 0;
        switch (mapping.eKind)
        {
        case Kind::Value:
        case Kind::Signed:
            nValue = GetLe(pData, mapping.nLength, mapping.eKind == Kind::Signed);
            // The camera refuses what lies outside the range it reports.
            if (nValue < query.minimum || nValue > query.maximum)
                return Stall(kOutOfRange);
            break;
        case Kind::AeMode:
        {
            nValue = -1;
            for (int i = 0; i < 4; ++i)
                if (pData[0] == kAeModeBits[i])
                    nValue = i;
            if (nValue < 0)
                return Stall(kOutOfRange);
            break;
        }
        case Kind::ZoomSpeed:
            if (pData[0] != 0x00 && pData[0] != 0x01 && pData[0] != 0xFF)
                return Stall(kOutOfRange);
            if (pData[0] != 0x00 && (pData[2] < 1 || pData[2] > query.maximum))
                return Stall(kOutOfRange);
            nValue = pData[0] == 0x00 ? 0 : pData[0] == 0x01 ? pData[2] : -pData[2];
            break;
        }
        v4l2_control control = {query.id, static_cast<int32_t>(nValue)};
        if (Xioctl(m_nFd, VIDIOC_S_CTRL, &control) < 0)
        {
            // Held by its auto mode (EACCES), or a value the driver would not take.
            return Stall(errno == EACCES ? kWrongState : errno == ERANGE || errno == EINVAL ? kOutOfRange
                                                                                             : kInvalidRequest);
        }
        return kIOReturnSuccess;
    }

    std::string m_strNode;
    UvcStandardUnits m_units;
    uint8_t m_nErrorCode = kNoError;
    int m_nFd = -1;
};

class LinuxUsbInterfacePlugIn : public UsbInterfacePlugIn
{
public:
    LinuxUsbInterfacePlugIn(std::string strDir, std::string strDevDir)
        : m_strDir(std::move(strDir)), m_strDevDir(std::move(strDevDir))
    {
    }

    HRESULT QueryInterface(std::unique_ptr<UsbInterface>* ppInterface) override
    {
        // uvcvideo binds to the video-control interface and hangs its nodes
        // there: the capture node and, next to it, a metadata node, which
        // takes no control queries. Nodes by number, not by name (video10
        // sorts before video9).
        std::vector<std::string> vecNodes;
        for (const std::string& strNode : ListDir(m_strDir + "/video4linux"))
            if (strNode.compare(0, 5, "video") == 0)
                vecNodes.push_back(strNode);
        std::sort(vecNodes.begin(), vecNodes.end(), [](const std::string& a, const std::string& b) {
            return V4L2NodeNumber(a) < V4L2NodeNumber(b);
        });
        for (const std::string& strNode : vecNodes)
        {
            const std::string strPath = m_strDevDir + "/" + strNode;
            const int nFd = open(strPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (nFd < 0)
                continue;
            const bool bCapture = IsV4L2CaptureNode(nFd);
            close(nFd);
            if (bCapture)
            {
                ppInterface->reset(new LinuxUsbInterface(strPath, ReadStandardUnits()));
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

private:
    // The camera terminal and processing unit from the device's
    // descriptors: the device's folder is the interface's without ":c.i".
    UvcStandardUnits ReadStandardUnits() const
    {
        const size_t nSlash = m_strDir.rfind('/');
        const size_t nColon = m_strDir.rfind(':');
        if (nColon == std::string::npos || (nSlash != std::string::npos && nColon < nSlash))
            return {};
        std::ifstream file(m_strDir.substr(0, nColon) + "/descriptors", std::ios::binary);
        std::vector<uint8_t> vecData;
        char arrChunk[4096];
        while (file && vecData.size() <= 64 * 1024 && (file.read(arrChunk, sizeof(arrChunk)) || file.gcount() > 0))
            vecData.insert(vecData.end(), arrChunk, arrChunk + file.gcount());
        return FindUvcStandardUnits(ParseUvcControlInterface(vecData.data(), vecData.size()));
    }

    std::string m_strDir;
    std::string m_strDevDir;
};

class LinuxUsbInterfaceService : public UsbInterfaceService
{
public:
    LinuxUsbInterfaceService(std::string strDir, std::string strDevDir)
        : m_strDir(std::move(strDir)), m_strDevDir(std::move(strDevDir))
    {
    }

    IOReturn CreatePlugIn(std::unique_ptr<UsbInterfacePlugIn>* ppPlugIn) override
    {
        if (!IsDirectory(m_strDir))
            return kIOReturnNoDevice;
        ppPlugIn->reset(new LinuxUsbInterfacePlugIn(m_strDir, m_strDevDir));
        return kIOReturnSuccess;
    }

private:
    std::string m_strDir;
    std::string m_strDevDir;
};

class LinuxUsbDevice : public UsbDevice
{
public:
    LinuxUsbDevice(std::string strSysUsbDir, std::string strName, std::string strDevDir)
        : m_strSysUsbDir(std::move(strSysUsbDir)), m_strName(std::move(strName)), m_strDevDir(std::move(strDevDir))
    {
    }

    IOReturn GetConfigurationDescriptorPtr(uint8_t nConfigIndex, std::vector<uint8_t>* pDescriptor) override
    {
        // sysfs "descriptors": the device descriptor, then the configurations.
        constexpr size_t kMaxBytes = 64 * 1024;
        std::ifstream file(m_strSysUsbDir + "/" + m_strName + "/descriptors", std::ios::binary);
        if (!file)
            return kIOReturnNoDevice;
        std::vector<uint8_t> vecData;
        char arrChunk[4096];
        while (file.read(arrChunk, sizeof(arrChunk)) || file.gcount() > 0)
        {
            vecData.insert(vecData.end(), arrChunk, arrChunk + file.gcount());
            if (vecData.size() > kMaxBytes)
                return kIOReturnError;
        }
        size_t nPos = vecData.size() >= 18 && vecData[1] == 0x01 ? vecData[0] : 0;
        for (uint8_t nIndex = 0; nPos + 9 <= vecData.size(); ++nIndex)
        {
            const size_t nTotal = vecData[nPos + 2] | size_t(vecData[nPos + 3]) << 8;
            if (vecData[nPos + 1] != 0x02 || nTotal < 9 || nPos + nTotal > vecData.size())
                return kIOReturnError;
            if (nIndex == nConfigIndex)
            {
                pDescriptor->assign(vecData.begin() + static_cast<long>(nPos),
                                    vecData.begin() + static_cast<long>(nPos + nTotal));
                return kIOReturnSuccess;
            }
            nPos += nTotal;
        }
        return kIOReturnBadArgument;
    }

    IOReturn CreateInterfaceIterator(const IOUSBFindInterfaceRequest& request,
                                     std::vector<std::unique_ptr<UsbInterfaceService>>* pInterfaces) override
    {
        pInterfaces->clear();
        bool bOk = false;
        // Interfaces are listed beside the device as "<device>:<config>.<number>".
        const std::vector<std::string> vecNames = ListDir(m_strSysUsbDir, &bOk);
        if (!bOk || !IsDirectory(m_strSysUsbDir + "/" + m_strName))
            return kIOReturnNoDevice;
        struct Found
        {
            long nNumber;
            std::string strDir;
        };
        std::vector<Found> vecFound;
        const std::string strPrefix = m_strName + ":";
        for (const std::string& strName : vecNames)
        {
            if (strName.compare(0, strPrefix.size(), strPrefix) != 0)
                continue;
            const std::string strDir = m_strSysUsbDir + "/" + strName;
            long nClass = -1, nSubClass = -1, nProtocol = -1, nAlternate = 0, nNumber = 0;
            if (!ReadSysfsHex(strDir + "/bInterfaceClass", &nClass) ||
                !ReadSysfsHex(strDir + "/bInterfaceSubClass", &nSubClass))
                continue;
            ReadSysfsHex(strDir + "/bInterfaceProtocol", &nProtocol);
            ReadSysfsHex(strDir + "/bAlternateSetting", &nAlternate);
            ReadSysfsHex(strDir + "/bInterfaceNumber", &nNumber);
            if (Matches(request.bInterfaceClass, nClass) && Matches(request.bInterfaceSubClass, nSubClass) &&
                Matches(request.bInterfaceProtocol, nProtocol) &&
                Matches(request.bAlternateSetting, nAlternate))
                vecFound.push_back({nNumber, strDir});
        }
        std::stable_sort(vecFound.begin(), vecFound.end(),
                         [](const Found& a, const Found& b) { return a.nNumber < b.nNumber; });
        for (const Found& found : vecFound)
            pInterfaces->emplace_back(new LinuxUsbInterfaceService(found.strDir, m_strDevDir));
        return kIOReturnSuccess;
    }

private:
    std::string m_strSysUsbDir;
    std::string m_strName;
    std::string m_strDevDir;
};

class LinuxUsbDevicePlugIn : public UsbDevicePlugIn
{
public:
    LinuxUsbDevicePlugIn(std::string strSysUsbDir, std::string strName, std::string strDevDir)
        : m_strSysUsbDir(std::move(strSysUsbDir)), m_strName(std::move(strName)), m_strDevDir(std::move(strDevDir))
    {
    }

    HRESULT QueryInterface(std::unique_ptr<UsbDevice>* ppDevice) override
    {
        if (!IsDirectory(m_strSysUsbDir + "/" + m_strName))
            return E_NOINTERFACE;  // unplugged since it was found
        ppDevice->reset(new LinuxUsbDevice(m_strSysUsbDir, m_strName, m_strDevDir));
        return S_OK;
    }

private:
    std::string m_strSysUsbDir;
    std::string m_strName;
    std::string m_strDevDir;
};
} // namespace

UsbHost* CurrentUsbHost()
{
    static LinuxUsbHost s_systemHost;
    std::lock_guard<std::mutex> lock(g_hostMutex);
    return g_pHost ? g_pHost : &s_systemHost;
}

void SetUsbHost(UsbHost* pHost)
{
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_pHost = pHost;
}

LinuxUsbHost::LinuxUsbHost(std::string strSysUsbDir, std::string strDevDir)
    : m_strSysUsbDir(std::move(strSysUsbDir)), m_strDevDir(std::move(strDevDir))
{
}

IOReturn LinuxUsbHost::CreateDevicePlugIn(int nVendorID, int nProductID,
                                          std::unique_ptr<UsbDevicePlugIn>* ppPlugIn)
{
    return CreateDevicePlugInAt(nVendorID, nProductID, std::string(), ppPlugIn);
}

IOReturn LinuxUsbHost::CreateDevicePlugInAt(int nVendorID, int nProductID, const std::string& strBusInfo,
                                            std::unique_ptr<UsbDevicePlugIn>* ppPlugIn)
{
    // A device's later capture nodes are told apart by "#N" after its bus.
    const std::string strBus = strBusInfo.substr(0, strBusInfo.find('#'));
    std::string strFirst;
    // Devices are the entries without a ':' (those are interfaces); sorted
    // by name, so that of two identical cameras the same one is always first.
    for (const std::string& strName : ListDir(m_strSysUsbDir))
    {
        if (strName.find(':') != std::string::npos)
            continue;
        long nVendor = -1, nProduct = -1;
        const std::string strDir = m_strSysUsbDir + "/" + strName;
        if (!ReadSysfsHex(strDir + "/idVendor", &nVendor) || !ReadSysfsHex(strDir + "/idProduct", &nProduct))
            continue;
        if (nVendor != nVendorID || nProduct != nProductID)
            continue;
        if (strBus.empty() || UsbBusInfo(strDir) == strBus)
        {
            ppPlugIn->reset(new LinuxUsbDevicePlugIn(m_strSysUsbDir, strName, m_strDevDir));
            return kIOReturnSuccess;
        }
        if (strFirst.empty())
            strFirst = strName;
    }
    if (strFirst.empty())
        return kIOReturnNoDevice;
    ppPlugIn->reset(new LinuxUsbDevicePlugIn(m_strSysUsbDir, strFirst, m_strDevDir));
    return kIOReturnSuccess;
}

IOReturn IOReturnFromErrno(int nErrno)
{
    switch (nErrno)
    {
    case ENOENT:
    case ENODEV:
    case ENXIO: return kIOReturnNoDevice;
    case EACCES:
    case EPERM: return kIOReturnNotPrivileged;
    case EBUSY: return kIOReturnExclusiveAccess;
    case ENOTTY:
    case EOPNOTSUPP: return kIOReturnUnsupported;
    case EINVAL:
    case ERANGE: return kIOReturnBadArgument;
    case EPIPE: return kIOUSBPipeStalled;
    default: return kIOReturnError;
    }
}
} // namespace Platform
