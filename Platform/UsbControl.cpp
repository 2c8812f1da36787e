#include "Platform/UsbControl.h"

#include "Platform/V4L2Nodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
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
class LinuxUsbInterface : public UsbInterface
{
public:
    explicit LinuxUsbInterface(std::string strNode) : m_strNode(std::move(strNode)) {}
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
    std::string m_strNode;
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
                ppInterface->reset(new LinuxUsbInterface(strPath));
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

private:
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
        if (nVendor == nVendorID && nProduct == nProductID)
        {
            ppPlugIn->reset(new LinuxUsbDevicePlugIn(m_strSysUsbDir, strName, m_strDevDir));
            return kIOReturnSuccess;
        }
    }
    return kIOReturnNoDevice;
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
