/*
 * Finds camera nodes by listing a sysfs class folder and probing the matching device files, and
 * runs memory-mapped streaming on a node that is already open. FindV4L2CaptureNodes builds the
 * node list, and V4L2NodeIdentity then reads an entry by its position, so the order of that list
 * matters. StartV4L2Streaming fills a list of mappings that StopV4L2Streaming empties again;
 * between the two, WaitForV4L2Picture tells the caller when a buffer is due. Nothing is remembered
 * between calls: descriptors and mapping lists belong to the caller.
 */
#include "Platform/V4L2Nodes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform
{
namespace
{
// The capabilities field covers the whole device, device_caps only the opened node. Without this
// choice a camera's metadata node would pass for a capture node, because its sibling's capture bit
// is in the wide set.
uint32_t CaptureCaps(const v4l2_capability& cap)
{
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

std::string FieldText(const uint8_t* pField, size_t nSize)
{
    const char* pText = reinterpret_cast<const char*>(pField);
    // The bounded length matters when the text fills the field to its last byte without a NUL.
    return std::string(pText, strnlen(pText, nSize));
}

} // namespace

int V4L2NodeNumber(const std::string& strName)
{
    // "video" alone gives 0, and so does a name without digits after the prefix, because atoi
    // reports no error.
    return strName.size() > 5 ? std::atoi(strName.c_str() + 5) : 0;  // after "video"
}

bool IsV4L2CaptureNode(int nFd)
{
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof(cap));
    return Xioctl(nFd, VIDIOC_QUERYCAP, &cap) == 0 && (CaptureCaps(cap) & V4L2_CAP_VIDEO_CAPTURE);
}

V4L2Wait WaitForV4L2Picture(int nFd, int nWakeFd, int nTimeoutMs)
{
    pollfd arrFds[2] = {{nFd, POLLIN, 0}, {nWakeFd, POLLIN, 0}};
    const int nReady = poll(arrFds, nWakeFd >= 0 ? 2 : 1, nTimeoutMs);
    // Zero is the time-out, a negative result an error such as EINTR.
    if (nReady <= 0)
        return V4L2Wait::Nothing;
    // Tested before the error bits, so a picture that is ready together with a hang-up is still
    // delivered.
    if (arrFds[0].revents & POLLIN)
        return V4L2Wait::Picture;
    // A streaming node reports an error or a hang-up only when the device
    // is gone (or has failed for good); it does so at once, every time.
    if (arrFds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        return V4L2Wait::Gone;
    // The wake descriptor is not read here. An eventfd stays signalled, and later waits return at
    // once, until its owner drains it.
    return V4L2Wait::Nothing;
}

int Xioctl(int nFd, unsigned long uRequest, void* pArg)
{
    int nResult;
    do
        nResult = ioctl(nFd, uRequest, pArg);
    while (nResult < 0 && errno == EINTR);
    return nResult;
}

std::vector<std::string> ListDir(const std::string& strDir, bool* pbOk)
{
    std::vector<std::string> vecNames;
    DIR* pDir = opendir(strDir.c_str());
    if (pbOk)
        *pbOk = pDir != nullptr;
    if (!pDir)
        return vecNames;
    while (dirent* pEntry = readdir(pDir))
    {
        // The dot test also drops the "." and ".." entries.
        if (pEntry->d_name[0] != '.')
            vecNames.emplace_back(pEntry->d_name);
    }
    closedir(pDir);
    // readdir gives no fixed order; sorting makes the result repeatable.
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

bool ReadSysfsHex(const std::string& strPath, long* pnValue)
{
    std::ifstream file(strPath);
    std::string strText;
    // Reading a word drops the newline at the end of the attribute. Eight characters bound the
    // value to 32 bits; a "0x" prefix would count towards them.
    if (!(file >> strText) || strText.empty() || strText.size() > 8)
        return false;
    char* pEnd = nullptr;
    const long nValue = std::strtol(strText.c_str(), &pEnd, 16);
    // The whole word must be a number: "046d" gives 1133, while "04g" stops at the g and is
    // refused. *pnValue stays untouched on failure.
    if (!pEnd || *pEnd != '\0' || nValue < 0)
        return false;
    *pnValue = nValue;
    return true;
}

bool V4L2SupportsFormat(int nFd, uint32_t uFourcc)
{
    // The bound ends the search even if a driver never reports the end of its list.
    for (uint32_t i = 0; i < 64; ++i)
    {
        v4l2_fmtdesc desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Failure is the normal end of the list, since the driver refuses an index past its last
        // format.
        if (Xioctl(nFd, VIDIOC_ENUM_FMT, &desc) < 0)
            return false;
        if (desc.pixelformat == uFourcc)
            return true;
    }
    return false;
}

std::string V4L2NodeIdentity(const std::vector<V4L2Node>& vecNodes, size_t nIndex)
{
    const V4L2Node& node = vecNodes[nIndex];
    // A driver that names no bus leaves the node as the only handle.
    if (node.strBusInfo.empty())
        return node.strName;
    // Only earlier nodes are counted. With bus infos X, Y, X, index 0 gives "X" and index 2 gives
    // "X#2", so a list filtered by other formats may number the same node differently.
    int nSameDevice = 0;
    for (size_t i = 0; i < nIndex; ++i)
        if (vecNodes[i].strBusInfo == node.strBusInfo)
            ++nSameDevice;
    return nSameDevice == 0 ? node.strBusInfo : node.strBusInfo + "#" + std::to_string(nSameDevice + 1);
}

std::vector<V4L2Node> FindV4L2CaptureNodes(const std::string& strSysClassDir, const std::string& strDevDir,
                                           const std::vector<uint32_t>& vecFormats)
{
    std::vector<std::string> vecNames;
    for (const std::string& strName : ListDir(strSysClassDir))
    {
        if (strName.compare(0, 5, "video") == 0)
            vecNames.push_back(strName);
    }
    // ListDir sorts as text, which puts "video10" before "video2"; this puts 2 before 10.
    std::sort(vecNames.begin(), vecNames.end(), [](const std::string& a, const std::string& b) {
        return V4L2NodeNumber(a) < V4L2NodeNumber(b);
    });

    std::vector<V4L2Node> vecNodes;
    for (const std::string& strName : vecNames)
    {
        const std::string strPath = strDevDir + "/" + strName;
        const int nFd = open(strPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (nFd < 0)
            continue;
        v4l2_capability cap;
        std::memset(&cap, 0, sizeof(cap));
        // The format check comes last, so only streaming capture nodes are asked for their
        // formats. It needs the descriptor, hence the close afterwards.
        const bool bUsable =
            Xioctl(nFd, VIDIOC_QUERYCAP, &cap) == 0 && (CaptureCaps(cap) & V4L2_CAP_VIDEO_CAPTURE) &&
            (CaptureCaps(cap) & V4L2_CAP_STREAMING) &&
            (vecFormats.empty() ||
             std::any_of(vecFormats.begin(), vecFormats.end(),
                         [nFd](uint32_t uFourcc) { return V4L2SupportsFormat(nFd, uFourcc); }));
        close(nFd);
        if (bUsable)
            vecNodes.push_back({strName, strPath, FieldText(cap.card, sizeof(cap.card)),
                                FieldText(cap.bus_info, sizeof(cap.bus_info))});
    }
    return vecNodes;
}

bool FindInNodeUsbDirs(const std::string& strSysClassDir, const std::string& strNode,
                       const std::function<bool(const std::string& strDir)>& fnTry)
{
    char szReal[PATH_MAX];
    const std::string strLink = strSysClassDir + "/" + strNode + "/device";
    // The link must be resolved first: cutting the last part off the unresolved path would lead
    // back into the class folder, not to the device's parent.
    if (!realpath(strLink.c_str(), szReal))
        return false;
    std::string strDir = szReal;
    for (int nLevel = 0; nLevel < 2 && !strDir.empty(); ++nLevel)
    {
        if (fnTry(strDir))
            return true;
        const size_t nSlash = strDir.find_last_of('/');
        if (nSlash == std::string::npos)
            break;
        strDir.erase(nSlash);
    }
    return false;
}

bool StartV4L2Streaming(int nFd, int nCount, std::vector<V4L2Mapping>* pMaps)
{
    v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof(req));
    req.count = static_cast<uint32_t>(nCount);
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver writes the number of buffers it granted into req.count, which may differ from
    // nCount; the loop below follows the granted number.
    if (Xioctl(nFd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0)
        return false;
    bool bOk = true;
    for (uint32_t i = 0; bOk && i < req.count; ++i)
    {
        v4l2_buffer buf;
        std::memset(&buf, 0, sizeof(buf));
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        // Fills in the length and the offset that mmap needs for this buffer.
        bOk = Xioctl(nFd, VIDIOC_QUERYBUF, &buf) == 0;
        void* pMap = bOk ? mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, nFd, buf.m.offset)
                         : MAP_FAILED;
        bOk = pMap != MAP_FAILED;
        if (bOk)
        {
            // Recorded before queueing, so that a failed VIDIOC_QBUF still gets this mapping
            // undone below.
            pMaps->push_back({pMap, buf.length});
            bOk = Xioctl(nFd, VIDIOC_QBUF, &buf) == 0;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (bOk && Xioctl(nFd, VIDIOC_STREAMON, &type) == 0)
        return true;
    // This unmaps the whole list, so *pMaps has to be empty on entry. Unmapping comes before
    // freeing because a driver may refuse to free buffers that are still mapped.
    for (const V4L2Mapping& map : *pMaps)
        munmap(map.pData, map.nLength);
    pMaps->clear();
    FreeV4L2Buffers(nFd);
    return false;
}

void StopV4L2Streaming(int nFd, std::vector<V4L2Mapping>* pMaps)
{
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Takes the buffers away from the driver before their memory is unmapped. The result is
    // ignored because the mappings must go even when the device no longer answers.
    Xioctl(nFd, VIDIOC_STREAMOFF, &type);
    for (const V4L2Mapping& map : *pMaps)
        munmap(map.pData, map.nLength);
    pMaps->clear();
    FreeV4L2Buffers(nFd);
}

int FreeV4L2Buffers(int nFd)
{
    v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof(req));
    // A count of zero turns the request into a release.
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    return Xioctl(nFd, VIDIOC_REQBUFS, &req);
}
} // namespace Platform
