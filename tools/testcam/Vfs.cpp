/*
 * Holds a tree of made-up folders, files, links and device nodes in memory and decides, for an
 * absolute path, whether it leads into that tree, to the real file system or to an error. The Add
 * functions build the tree through one walker that creates missing folders; lookups walk it name
 * by name, starting over from the root whenever a link is followed. Folders marked as overlay are
 * where the two worlds meet: a name missing there is left to the real system, elsewhere it does
 * not exist. There is no locking here, so callers must serialise changes and lookups.
 */
#include "TestCam.h"

#include <cstring>
#include <ctime>

#include <sys/sysmacros.h>

namespace testcam
{
namespace
{
// Empty parts are dropped, so "//sys/class/" gives "sys" and "class", and "/" gives nothing. A
// trailing slash is lost here, which is why ResolveAt looks at the unsplit string for it.
std::vector<std::string> Split(const std::string& strPath)
{
    std::vector<std::string> vecParts;
    size_t nPos = 0;
    while (nPos < strPath.size())
    {
        const size_t nSlash = strPath.find('/', nPos);
        const size_t nEnd = nSlash == std::string::npos ? strPath.size() : nSlash;
        if (nEnd > nPos)
            vecParts.push_back(strPath.substr(nPos, nEnd - nPos));
        nPos = nEnd + 1;
    }
    return vecParts;
}

// Each part gets a leading slash and an empty range gives an empty string, so the result can be
// appended to a folder's path as it is.
std::string Join(const std::vector<std::string>& vecParts, size_t nFrom, size_t nTo)
{
    std::string strPath;
    for (size_t i = nFrom; i < nTo; ++i)
        strPath += "/" + vecParts[i];
    return strPath;
}

const time_t g_tStart = time(nullptr);
} // namespace

// The root is an overlay, so a path whose first name is unknown here goes to the real system
// instead of failing.
Vfs::Vfs() : m_pRoot(NewNode(VfsNode::Kind::Dir))
{
    m_pRoot->bOverlay = true;
}

VfsNodeRef Vfs::NewNode(VfsNode::Kind eKind)
{
    auto pNode = std::make_shared<VfsNode>();
    pNode->eKind = eKind;
    pNode->nIno = m_nNextIno++;
    return pNode;
}

// Something on the way that is not a folder is replaced by one. bOverlay marks only the folders
// created by this call, parents included; existing ones keep their flag, so adding a file below
// /dev does not hide the real /dev.
VfsNodeRef Vfs::Ensure(const std::string& strPath, bool bOverlay)
{
    VfsNodeRef pNode = m_pRoot;
    for (const std::string& strPart : Split(strPath))
    {
        auto it = pNode->mapChildren.find(strPart);
        if (it == pNode->mapChildren.end() || it->second->eKind != VfsNode::Kind::Dir)
        {
            VfsNodeRef pDir = NewNode(VfsNode::Kind::Dir);
            pDir->bOverlay = bOverlay;
            pNode->mapChildren[strPart] = pDir;
            pNode = pDir;
        }
        else
        {
            pNode = it->second;
        }
    }
    return pNode;
}

void Vfs::AddOverlayDir(const std::string& strPath)
{
    Ensure(strPath, true);
}

void Vfs::AddDir(const std::string& strPath)
{
    Ensure(strPath, false);
}

// The path needs a slash. An existing entry of that name is replaced by a new node, not altered,
// so a lookup that still holds the old node keeps its contents.
void Vfs::AddFile(const std::string& strPath, const std::string& strData)
{
    const size_t nSlash = strPath.find_last_of('/');
    VfsNodeRef pNode = NewNode(VfsNode::Kind::File);
    pNode->strData = strData;
    Ensure(strPath.substr(0, nSlash), false)->mapChildren[strPath.substr(nSlash + 1)] = pNode;
}

// The target is stored as text and followed at lookup, so it may be added later than the link.
void Vfs::AddLink(const std::string& strPath, const std::string& strTarget)
{
    const size_t nSlash = strPath.find_last_of('/');
    VfsNodeRef pNode = NewNode(VfsNode::Kind::Link);
    pNode->strData = strTarget;
    Ensure(strPath.substr(0, nSlash), false)->mapChildren[strPath.substr(nSlash + 1)] = pNode;
}

void Vfs::AddChar(const std::string& strPath, dev_t nRdev)
{
    const size_t nSlash = strPath.find_last_of('/');
    VfsNodeRef pNode = NewNode(VfsNode::Kind::Char);
    pNode->nRdev = nRdev;
    Ensure(strPath.substr(0, nSlash), false)->mapChildren[strPath.substr(nSlash + 1)] = pNode;
}

// Takes the whole subtree along but leaves the parent folders. A path that is not there is
// ignored, and links pointing into the subtree stay.
void Vfs::Remove(const std::string& strPath)
{
    const std::vector<std::string> vecParts = Split(strPath);
    if (vecParts.empty())
        return;
    VfsNodeRef pNode = m_pRoot;
    for (size_t i = 0; i + 1 < vecParts.size(); ++i)
    {
        auto it = pNode->mapChildren.find(vecParts[i]);
        if (it == pNode->mapChildren.end())
            return;
        pNode = it->second;
    }
    pNode->mapChildren.erase(vecParts.back());
}

VfsLookup Vfs::Resolve(const std::string& strPath, bool bFollowLast) const
{
    return ResolveAt(strPath, bFollowLast, 0, false);
}

// bRewritten says that a link was followed, so that strPath is no longer the text the caller
// passed.
VfsLookup Vfs::ResolveAt(const std::string& strPath, bool bFollowLast, int nDepth, bool bRewritten) const
{
    VfsLookup result;
    result.strPath = strPath;
    if (strPath.empty() || strPath[0] != '/')
        return result;
    const std::vector<std::string> vecParts = Split(strPath);
    // The walked path, canonical: names and their nodes.
    std::vector<std::pair<std::string, VfsNodeRef>> vecStack;
    vecStack.emplace_back("", m_pRoot);
    auto canonical = [&vecStack]() {
        std::string str;
        for (size_t i = 1; i < vecStack.size(); ++i)
            str += "/" + vecStack[i].first;
        return str.empty() ? std::string("/") : str;
    };
    for (size_t i = 0; i < vecParts.size(); ++i)
    {
        const std::string& strPart = vecParts[i];
        if (strPart == ".")
            continue;
        if (strPart == "..")
        {
            if (vecStack.size() > 1)
                vecStack.pop_back();
            continue;
        }
        const VfsNodeRef& pDir = vecStack.back().second;
        if (pDir->eKind != VfsNode::Kind::Dir)
        {
            result.eResult = VfsLookup::Result::NotDir;
            return result;
        }
        auto it = pDir->mapChildren.find(strPart);
        if (it == pDir->mapChildren.end())
        {
            // A folder that is not an overlay is ours alone, so a missing name is final.
            if (!pDir->bOverlay)
            {
                result.eResult = VfsLookup::Result::NotFound;
                return result;
            }
            // Real territory from here on.
            result.eResult = VfsLookup::Result::Real;
            // The kernel does not know our links, so the real call needs the path behind them:
            // /sys/bus/usb/devices/9-1:1.0/driver/module becomes
            // /sys/bus/usb/drivers/uvcvideo/module.
            if (bRewritten)
            {
                const std::string strBase = canonical();
                result.strPath = (strBase == "/" ? std::string() : strBase) + Join(vecParts, i, vecParts.size());
                if (strPath.back() == '/')
                    result.strPath += "/";
            }
            return result;
        }
        const VfsNodeRef& pChild = it->second;
        const bool bLast = i + 1 == vecParts.size();
        if (pChild->eKind == VfsNode::Kind::Link && (!bLast || bFollowLast))
        {
            // Linux gives up at the same count: 40 links are followed, the next one is a loop.
            if (nDepth >= 40)
            {
                result.eResult = VfsLookup::Result::Loop;
                return result;
            }
            std::string strTarget = pChild->strData;
            // A relative target counts from the folder holding the link, which is the top of the
            // stack because the link itself was not pushed.
            if (strTarget.empty() || strTarget[0] != '/')
            {
                const std::string strBase = canonical();
                strTarget = (strBase == "/" ? std::string() : strBase) + "/" + strTarget;
            }
            strTarget += Join(vecParts, i + 1, vecParts.size());
            return ResolveAt(strTarget, bFollowLast, nDepth + 1, true);
        }
        vecStack.emplace_back(strPart, pChild);
    }
    // Overlay folders such as /dev also end up here as Virtual; adding their real entries is left
    // to the caller.
    result.eResult = VfsLookup::Result::Virtual;
    result.pNode = vecStack.back().second;
    result.strPath = canonical();
    // "dir/" on something that is not a folder.
    if (strPath.back() == '/' && result.pNode->eKind != VfsNode::Kind::Dir)
        result.eResult = VfsLookup::Result::NotDir;
    return result;
}

void Vfs::FillStat(const VfsNodeRef& pNode, struct stat* pStat) const
{
    std::memset(pStat, 0, sizeof(*pStat));
    pStat->st_ino = pNode->nIno;
    pStat->st_nlink = 1;
    pStat->st_blksize = 4096;
    pStat->st_atime = pStat->st_mtime = pStat->st_ctime = g_tStart;
    switch (pNode->eKind)
    {
    case VfsNode::Kind::Dir:
        pStat->st_mode = S_IFDIR | 0755;
        pStat->st_nlink = 2;
        pStat->st_dev = makedev(0, 22);  // sysfs
        break;
    case VfsNode::Kind::File:
        pStat->st_mode = S_IFREG | 0444;
        pStat->st_size = 4096;  // sysfs reports a page for every attribute
        pStat->st_dev = makedev(0, 22);
        break;
    case VfsNode::Kind::Link:
        pStat->st_mode = S_IFLNK | 0777;
        pStat->st_size = static_cast<off_t>(pNode->strData.size());
        pStat->st_dev = makedev(0, 22);
        break;
    case VfsNode::Kind::Char:
        pStat->st_mode = S_IFCHR | 0660;
        pStat->st_rdev = pNode->nRdev;
        pStat->st_gid = 44;  // video
        pStat->st_dev = makedev(0, 5);  // devtmpfs
        break;
    }
}
} // namespace testcam
