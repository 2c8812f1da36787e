// The C library calls the test camera answers. Each one passes straight on
// to the C library unless it names a path under /sys or /dev that the
// virtual tree covers, or a descriptor of an open camera node.

#include "TestCam.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_set>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace testcam;

// The 64-bit entry points hand their buffers to the plain ones through reinterpret_cast, and
// readdir casts ReadDir's result back. That holds just while both structs have the same size, so a
// platform where they differ must fail to build here.
static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat and stat64 share one layout here");
static_assert(sizeof(struct dirent) == sizeof(struct dirent64), "dirent and dirent64 share one layout here");

namespace testcam
{
// Gives the C library's own functions. Code in this file that wants the untouched call must go
// through here, since a plain open or close by name lands in the interposed version below.
const RealCalls& Real()
{
    // A function-local static is filled on first use, under the language's own lock. An interposed
    // call may come from another library's constructor before this library's globals are set up,
    // and it still finds a filled table.
    static const RealCalls s_calls = [] {
        RealCalls c;
// RTLD_NEXT looks for the name in the libraries after this one in search order, so the result is
// the next definition and not the function below that would call itself.
#define TESTCAM_BIND(field, name) c.field = reinterpret_cast<decltype(c.field)>(dlsym(RTLD_NEXT, name))
        TESTCAM_BIND(open, "open");
        TESTCAM_BIND(openat, "openat");
        TESTCAM_BIND(close, "close");
        TESTCAM_BIND(read, "read");
        TESTCAM_BIND(write, "write");
        TESTCAM_BIND(ioctl, "ioctl");
        TESTCAM_BIND(mmap, "mmap");
        TESTCAM_BIND(munmap, "munmap");
        TESTCAM_BIND(poll, "poll");
        TESTCAM_BIND(ppoll, "ppoll");
        TESTCAM_BIND(select, "select");
        TESTCAM_BIND(pselect, "pselect");
        TESTCAM_BIND(stat, "stat");
        TESTCAM_BIND(lstat, "lstat");
        TESTCAM_BIND(fstat, "fstat");
        TESTCAM_BIND(fstatat, "fstatat");
        TESTCAM_BIND(statx, "statx");
        TESTCAM_BIND(access, "access");
        TESTCAM_BIND(faccessat, "faccessat");
        TESTCAM_BIND(fopen, "fopen");
        TESTCAM_BIND(opendir, "opendir");
        TESTCAM_BIND(readdir, "readdir");
        TESTCAM_BIND(readdir64, "readdir64");
        TESTCAM_BIND(closedir, "closedir");
        TESTCAM_BIND(dirfd, "dirfd");
        TESTCAM_BIND(rewinddir, "rewinddir");
        TESTCAM_BIND(realpath, "realpath");
        TESTCAM_BIND(readlink, "readlink");
        TESTCAM_BIND(readlinkat, "readlinkat");
        TESTCAM_BIND(fcntl, "fcntl");
#undef TESTCAM_BIND
        return c;
    }();
    return s_calls;
}
} // namespace testcam

namespace
{
// Compares the text of the path without touching the file system. Null and relative paths answer
// false, so they reach the C library unchanged.
bool PathMatters(const char* pPath)
{
    if (!pPath || pPath[0] != '/')
        return false;
    const bool bSys = std::strncmp(pPath, "/sys", 4) == 0;
    const bool bDev = std::strncmp(pPath, "/dev", 4) == 0;
    // The fifth character must end the name or start a new part: "/sys" and "/sys/class" match,
    // "/system" does not. Reading it is within the string because four characters have already
    // matched.
    return (bSys || bDev) && (pPath[4] == '/' || pPath[4] == '\0');
}

// The world and the lookup when the path is one to look at.
World* Prepare(const char* pPath, bool bFollowLast, VfsLookup* pLookup)
{
    // The tests come before World::Get(), so a call on an unrelated path never asks for the world.
    // A null return tells the caller to use the real call with the path as given, and *pLookup is
    // then left as it was.
    if (World::Inert() || !PathMatters(pPath))
        return nullptr;
    World* pWorld = World::Get();
    if (!pWorld)
        return nullptr;
    *pLookup = pWorld->Lookup(pPath, bFollowLast);
    // From here on the caller must look at eResult: Real means go on with lookup.strPath in the C
    // library, a failure goes through FailedLookup, and what remains is a virtual node.
    return pWorld;
}

// -1 with errno for the lookups that failed; 0 otherwise.
int FailedLookup(const VfsLookup& lookup)
{
    // Result::Real also falls into the default and gives 0, which is why callers deal with Real
    // before they ask here. Code that uses lookup.pNode comes after both tests.
    switch (lookup.eResult)
    {
    case VfsLookup::Result::NotFound: errno = ENOENT; return -1;
    case VfsLookup::Result::NotDir: errno = ENOTDIR; return -1;
    case VfsLookup::Result::Loop: errno = ELOOP; return -1;
    default: return 0;
    }
}

// Null means the descriptor belongs to the C library. FdMaybeOurs can rule a number out but not
// confirm it; FindHandle has the last word.
HandleRef OurHandle(int nFd)
{
    if (!FdMaybeOurs(nFd) || World::Inert())
        return nullptr;
    World* pWorld = World::Get();
    return pWorld ? pWorld->FindHandle(nFd) : nullptr;
}

// All the open variants end here. O_NOFOLLOW keeps the lookup from following a link in the last
// part of the path. The mode matters to the real calls alone, as OpenNode is not given it.
int OpenPath(const char* pPath, int nFlags, mode_t nMode)
{
    VfsLookup lookup;
    World* pWorld = Prepare(pPath, !(nFlags & O_NOFOLLOW), &lookup);
    if (!pWorld)
        return Real().open(pPath, nFlags, nMode);
    // The looked-up path is opened, not the caller's, because the lookup may have gone through
    // virtual links that the kernel knows nothing of.
    if (lookup.eResult == VfsLookup::Result::Real)
        return Real().open(lookup.strPath.c_str(), nFlags, nMode);
    if (FailedLookup(lookup) < 0)
        return -1;
    return pWorld->OpenNode(lookup, nFlags);
}

// Shared by the stat and lstat families: bFollow picks both how the lookup treats a final link and
// which real call is used, and the two must agree.
int StatPath(const char* pPath, struct stat* pStat, bool bFollow)
{
    VfsLookup lookup;
    World* pWorld = Prepare(pPath, bFollow, &lookup);
    if (!pWorld)
        return bFollow ? Real().stat(pPath, pStat) : Real().lstat(pPath, pStat);
    if (lookup.eResult == VfsLookup::Result::Real)
        return bFollow ? Real().stat(lookup.strPath.c_str(), pStat) : Real().lstat(lookup.strPath.c_str(), pStat);
    if (FailedLookup(lookup) < 0)
        return -1;
    pWorld->StatNode(lookup, pStat);
    return 0;
}

// Describes an open camera node from its handle. The real fstat would report on whatever
// descriptor stands behind the handle, not on the character device the program believes it opened.
int StatFd(int nFd, struct stat* pStat)
{
    HandleRef pHandle = OurHandle(nFd);
    if (!pHandle)
        return Real().fstat(nFd, pStat);
    std::memset(pStat, 0, sizeof(*pStat));
    // A camera has two node numbers, one for its metadata node and one for its video node. The
    // number becomes the device minor below, so a handle on video node 3 reports device 81:3.
    const int nNode = pHandle->bMeta ? pHandle->pCamera->MetaNumber() : pHandle->pCamera->VideoNumber();
    pStat->st_mode = S_IFCHR | 0660;
    pStat->st_rdev = makedev(81, static_cast<unsigned>(nNode));
    pStat->st_dev = makedev(0, 5);
    pStat->st_gid = 44;
    pStat->st_nlink = 1;
    pStat->st_blksize = 4096;
    return 0;
}

// For virtual nodes the answer depends on existence and kind, not on the user or the mode bits:
// read, write and existence checks succeed once the lookup has found the node.
int AccessPath(const char* pPath, int nMode, bool bFollow)
{
    VfsLookup lookup;
    World* pWorld = Prepare(pPath, bFollow, &lookup);
    if (!pWorld)
        return Real().access(pPath, nMode);
    if (lookup.eResult == VfsLookup::Result::Real)
        return Real().access(lookup.strPath.c_str(), nMode);
    if (FailedLookup(lookup) < 0)
        return -1;
    // Execute permission is refused for plain files. On a folder X_OK means the right to search
    // it, so folders pass.
    if ((nMode & X_OK) && lookup.pNode->eKind == VfsNode::Kind::File)
    {
        errno = EACCES;
        return -1;
    }
    return 0;
}

ssize_t ReadLinkPath(const char* pPath, char* pBuffer, size_t nSize)
{
    VfsLookup lookup;
    // The last link must not be followed, or the lookup would return its target and there would be
    // no link left to read.
    World* pWorld = Prepare(pPath, false, &lookup);
    if (!pWorld)
        return Real().readlink(pPath, pBuffer, nSize);
    if (lookup.eResult == VfsLookup::Result::Real)
        return Real().readlink(lookup.strPath.c_str(), pBuffer, nSize);
    if (FailedLookup(lookup) < 0)
        return -1;
    if (lookup.pNode->eKind != VfsNode::Kind::Link)
    {
        errno = EINVAL;
        return -1;
    }
    // As with the real readlink, a target longer than the buffer is cut without an error and no
    // closing zero is written. A 12-character target with nSize 8 gives 8 bytes and the result 8.
    const size_t n = std::min(nSize, lookup.pNode->strData.size());
    std::memcpy(pBuffer, lookup.pNode->strData.data(), n);
    return static_cast<ssize_t>(n);
}

// The lookup follows links on its way, so for a virtual node lookup.strPath is the answer itself.
// Failures give null with errno set.
char* RealPath(const char* pPath, char* pResolved)
{
    VfsLookup lookup;
    World* pWorld = Prepare(pPath, true, &lookup);
    if (!pWorld)
        return Real().realpath(pPath, pResolved);
    if (lookup.eResult == VfsLookup::Result::Real)
        return Real().realpath(lookup.strPath.c_str(), pResolved);
    if (FailedLookup(lookup) < 0)
        return nullptr;
    // The caller's buffer is expected to hold PATH_MAX bytes with the closing zero, so a path of
    // exactly PATH_MAX characters is already too long for the copy below.
    if (lookup.strPath.size() >= PATH_MAX)
    {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // With no buffer given the result is allocated, and the caller frees it, as realpath promises.
    if (!pResolved)
        return strdup(lookup.strPath.c_str());
    std::strcpy(pResolved, lookup.strPath.c_str());
    return pResolved;
}

// ---------------------------------------------------------------------------
// Folder listings that hold virtual entries (and the real ones beside them).

struct VirtualDir
{
    DIR* pReal = nullptr;
    std::vector<std::pair<std::string, unsigned char>> vecEntries;
    // The names already given by vecEntries, kept so that ReadDir can leave out real entries that
    // a virtual one replaces.
    std::set<std::string> setNames;
    size_t nPos = 0;
    // The record ReadDir returns a pointer to. The next call on the same folder overwrites it,
    // which readdir allows.
    struct dirent64 entry;
};

// Guards g_setDirs, not the folders in it. Two threads reading one folder at once must do their
// own locking.
std::mutex g_dirMutex;
std::unordered_set<void*> g_setDirs;

// Tells our folders from the C library's by the address alone, without looking into the object,
// since a foreign DIR has a layout unknown here.
VirtualDir* FindDir(DIR* pDir)
{
    std::lock_guard<std::mutex> lock(g_dirMutex);
    return g_setDirs.count(pDir) ? reinterpret_cast<VirtualDir*>(pDir) : nullptr;
}

// The switch has no default, so a compiler that checks enums can point at a Kind added later.
// Values outside the enum get DT_UNKNOWN, which tells programs to call stat instead.
unsigned char DirentType(VfsNode::Kind eKind)
{
    switch (eKind)
    {
    case VfsNode::Kind::Dir: return DT_DIR;
    case VfsNode::Kind::File: return DT_REG;
    case VfsNode::Kind::Link: return DT_LNK;
    case VfsNode::Kind::Char: return DT_CHR;
    }
    return DT_UNKNOWN;
}

DIR* OpenDir(const char* pPath)
{
    VfsLookup lookup;
    World* pWorld = Prepare(pPath, true, &lookup);
    if (!pWorld)
        return Real().opendir(pPath);
    if (lookup.eResult == VfsLookup::Result::Real)
        return Real().opendir(lookup.strPath.c_str());
    if (FailedLookup(lookup) < 0)
        return nullptr;
    if (lookup.pNode->eKind != VfsNode::Kind::Dir)
    {
        errno = ENOTDIR;
        return nullptr;
    }
    auto* pDir = new VirtualDir;
    // The names are copied, so changes to the tree after this point do not disturb a listing in
    // progress.
    for (const auto& entry : pWorld->ListNode(lookup))
    {
        pDir->vecEntries.emplace_back(entry.first, DirentType(entry.second));
        pDir->setNames.insert(entry.first);
    }
    // An overlay folder has a real one at the same path, whose entries follow the virtual ones. If
    // that one cannot be opened, the listing carries on with the virtual entries alone.
    if (lookup.pNode->bOverlay)
        pDir->pReal = Real().opendir(lookup.strPath.c_str());
    // The real folder would supply the two dot entries. Without it they are put in front by hand,
    // since programs expect them in a listing.
    if (!pDir->pReal)
    {
        pDir->vecEntries.insert(pDir->vecEntries.begin(), {{".", DT_DIR}, {"..", DT_DIR}});
        pDir->setNames.insert(".");
        pDir->setNames.insert("..");
    }
    // Registered last, when the folder is complete. From this moment the pointer counts as ours in
    // readdir, closedir, dirfd and rewinddir.
    std::lock_guard<std::mutex> lock(g_dirMutex);
    g_setDirs.insert(pDir);
    return reinterpret_cast<DIR*>(pDir);
}

// Hands out the virtual entries first, then the real ones. Null is the end of the listing.
struct dirent64* ReadDir(VirtualDir* pDir)
{
    if (pDir->nPos < pDir->vecEntries.size())
    {
        const auto& entry = pDir->vecEntries[pDir->nPos++];
        std::memset(&pDir->entry, 0, sizeof(pDir->entry));
        // nPos has already moved on, so the first entry gets number 0x7e580001 and offset 1.
        // Adding the position keeps the numbers non-zero and distinct within one listing.
        pDir->entry.d_ino = 0x7e580000 + pDir->nPos;
        pDir->entry.d_off = static_cast<off64_t>(pDir->nPos);
        pDir->entry.d_reclen = sizeof(pDir->entry);
        pDir->entry.d_type = entry.second;
        // One byte less than the field is copied and the record was zeroed before, so the name
        // stays terminated even when it is cut.
        std::strncpy(pDir->entry.d_name, entry.first.c_str(), sizeof(pDir->entry.d_name) - 1);
        return &pDir->entry;
    }
    if (!pDir->pReal)
        return nullptr;
    while (struct dirent64* pReal = Real().readdir64(pDir->pReal))
    {
        // With a virtual video0 and real entries video0 and null, the real video0 is passed over
        // and null is returned, so no name shows up twice.
        if (!pDir->setNames.count(pReal->d_name))
            return pReal;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// poll and select over camera nodes.

int64_t NowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// pTimeout null: wait without end.
int PollOurs(struct pollfd* pFds, nfds_t nCount, const struct timespec* pTimeout, const sigset_t* pMask,
             const std::vector<HandleRef>& vecHandles)
{
    // A copy, because the events of camera entries are replaced below while pFds[i].events is
    // still needed to ask PollEvents for what the caller wants.
    std::vector<struct pollfd> vecFds(pFds, pFds + nCount);
    // The node's descriptor is readable whenever there may be news.
    for (nfds_t i = 0; i < nCount; ++i)
        if (vecHandles[i])
            vecFds[i].events = POLLIN;
    // A fixed end time, so that a wait begun again after a wake-up without news uses what is left
    // and not the full timeout. INT64_MAX stands for no deadline.
    const int64_t nDeadline =
        pTimeout ? NowNs() + int64_t(pTimeout->tv_sec) * 1000000000 + pTimeout->tv_nsec : INT64_MAX;
    for (;;)
    {
        std::vector<short> vecOurs(nCount, 0);
        int nReady = 0;
        // The cameras are asked before sleeping. If one has events already, tsWait stays zero and
        // ppoll just collects the state of the other descriptors.
        for (nfds_t i = 0; i < nCount; ++i)
            if (vecHandles[i] && (vecOurs[i] = vecHandles[i]->pCamera->PollEvents(vecHandles[i], pFds[i].events)))
                ++nReady;
        struct timespec tsWait = {0, 0};
        if (!nReady && nDeadline != INT64_MAX)
        {
            // Held at zero because ppoll refuses a negative time. With 1.5 s left the split is 1 s
            // and 500000000 ns.
            const int64_t nLeft = std::max<int64_t>(0, nDeadline - NowNs());
            tsWait.tv_sec = nLeft / 1000000000;
            tsWait.tv_nsec = nLeft % 1000000000;
        }
        const bool bForever = !nReady && nDeadline == INT64_MAX;
        const int nResult = Real().ppoll(vecFds.data(), nCount, bForever ? nullptr : &tsWait, pMask);
        // An error such as EINTR goes to the caller with errno from the real call. pFds has not
        // been written to yet.
        if (nResult < 0)
            return nResult;
        // The wait may have ended because a camera changed, so the cameras are asked again. When
        // they had events before the wait, those answers are kept.
        if (!nReady)
            for (nfds_t i = 0; i < nCount; ++i)
                if (vecHandles[i] &&
                    (vecOurs[i] = vecHandles[i]->pCamera->PollEvents(vecHandles[i], pFds[i].events)))
                    ++nReady;
        int nTotal = 0;
        for (nfds_t i = 0; i < nCount; ++i)
        {
            // The kernel's result for a camera entry says just that its descriptor is readable, so
            // the camera's own answer is reported in its place.
            pFds[i].revents = vecHandles[i] ? vecOurs[i] : vecFds[i].revents;
            if (pFds[i].revents)
                ++nTotal;
        }
        if (nTotal > 0 || (nResult == 0 && NowNs() >= nDeadline))
            return nTotal;
        // A camera descriptor woke the wait without any event the caller asked for. With time left
        // the loop goes round again; past the deadline this counts as a timeout.
        if (nDeadline != INT64_MAX && NowNs() >= nDeadline)
            return 0;
    }
}

int PollImpl(struct pollfd* pFds, nfds_t nCount, const struct timespec* pTimeout, const sigset_t* pMask)
{
    std::vector<HandleRef> vecHandles;
    for (nfds_t i = 0; i < nCount; ++i)
    {
        if (FdMaybeOurs(pFds[i].fd))
        {
            // The vector stays empty, with nothing allocated, until some descriptor might be ours.
            // Then it gets one null entry for each descriptor, so the indexes match pFds.
            if (vecHandles.empty())
                vecHandles.resize(nCount);
            vecHandles[i] = OurHandle(pFds[i].fd);
        }
    }
    bool bAny = false;
    for (const HandleRef& p : vecHandles)
        bAny = bAny || p;
    if (!bAny)
        return Real().ppoll(pFds, nCount, pTimeout, pMask);
    return PollOurs(pFds, nCount, pTimeout, pMask, vecHandles);
}

// Does select by way of PollImpl so that camera handles need one wait loop. *pbHandled false means
// nothing was done and the sets are untouched; the caller then uses the real call, and the
// returned 0 has no meaning.
int SelectImpl(int nFds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept, const struct timespec* pTimeout,
               const sigset_t* pMask, bool* pbHandled)
{
    *pbHandled = false;
    // The limit of FD_SETSIZE keeps FD_ISSET inside the sets. A "maybe" is enough here, since
    // PollImpl finds the handles itself and also works when there are none.
    bool bAny = false;
    for (int fd = 0; fd < nFds && fd < FD_SETSIZE && !bAny; ++fd)
        bAny = FdMaybeOurs(fd) && ((pRead && FD_ISSET(fd, pRead)) || (pWrite && FD_ISSET(fd, pWrite)) ||
                                   (pExcept && FD_ISSET(fd, pExcept)));
    if (!bAny)
        return 0;
    *pbHandled = true;
    // One entry for each descriptor, with its sets merged: a descriptor in both the read and the
    // write set asks for POLLIN and POLLOUT together.
    std::vector<struct pollfd> vecFds;
    for (int fd = 0; fd < nFds && fd < FD_SETSIZE; ++fd)
    {
        short nEvents = 0;
        if (pRead && FD_ISSET(fd, pRead))
            nEvents |= POLLIN;
        if (pWrite && FD_ISSET(fd, pWrite))
            nEvents |= POLLOUT;
        if (pExcept && FD_ISSET(fd, pExcept))
            nEvents |= POLLPRI;
        if (nEvents)
            vecFds.push_back({fd, nEvents, 0});
    }
    const int nResult = PollImpl(vecFds.data(), vecFds.size(), pTimeout, pMask);
    // The sets have not been changed up to here, so after an error the caller still has its own.
    if (nResult < 0)
        return nResult;
    int nCount = 0;
    for (const struct pollfd& pfd : vecFds)
    {
        // poll marks a closed descriptor in its entry, while select fails as a whole with EBADF.
        // This is checked before the sets are cleared.
        if (pfd.revents & POLLNVAL)
        {
            errno = EBADF;
            return -1;
        }
    }
    // The sets are both input and output. They are emptied and then filled with the ready
    // descriptors, so after a timeout they come back empty.
    if (pRead)
        FD_ZERO(pRead);
    if (pWrite)
        FD_ZERO(pWrite);
    if (pExcept)
        FD_ZERO(pExcept);
    // The kernel's select: errors and hang-ups count as readable and writable.
    for (const struct pollfd& pfd : vecFds)
    {
        if (pRead && (pfd.events & POLLIN) && (pfd.revents & (POLLIN | POLLRDNORM | POLLHUP | POLLERR)))
            FD_SET(pfd.fd, pRead), ++nCount;
        if (pWrite && (pfd.events & POLLOUT) && (pfd.revents & (POLLOUT | POLLWRNORM | POLLERR)))
            FD_SET(pfd.fd, pWrite), ++nCount;
        if (pExcept && (pfd.events & POLLPRI) && (pfd.revents & POLLPRI))
            FD_SET(pfd.fd, pExcept), ++nCount;
    }
    // select counts set bits, not descriptors: one that is both readable and writable adds 2.
    return nCount;
}
} // namespace

// ---------------------------------------------------------------------------
// The interposed calls.

extern "C" {

// A variadic definition, as in the C library; the mode is read from the arguments when the flags
// call for it and is 0 otherwise.
int open(const char* pPath, int nFlags, ...)
{
    mode_t nMode = 0;
    if (nFlags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, nFlags);
        nMode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return OpenPath(pPath, nFlags, nMode);
}

int open64(const char* pPath, int nFlags, ...)
{
    mode_t nMode = 0;
    if (nFlags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, nFlags);
        nMode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return OpenPath(pPath, nFlags | O_LARGEFILE, nMode);
}

// Programs built with the fortified headers call this one when they pass no mode.
int __open_2(const char* pPath, int nFlags)
{
    return OpenPath(pPath, nFlags, 0);
}

int __open64_2(const char* pPath, int nFlags)
{
    return OpenPath(pPath, nFlags | O_LARGEFILE, 0);
}

static int OpenAt(int nDirFd, const char* pPath, int nFlags, mode_t nMode)
{
    // An absolute path makes the folder descriptor irrelevant, so it can take the same way as
    // open. Relative ones go to the C library with the descriptor.
    if (pPath && pPath[0] == '/')
        return OpenPath(pPath, nFlags, nMode);
    return Real().openat(nDirFd, pPath, nFlags, nMode);
}

int openat(int nDirFd, const char* pPath, int nFlags, ...)
{
    mode_t nMode = 0;
    if (nFlags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, nFlags);
        nMode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return OpenAt(nDirFd, pPath, nFlags, nMode);
}

int openat64(int nDirFd, const char* pPath, int nFlags, ...)
{
    mode_t nMode = 0;
    if (nFlags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, nFlags);
        nMode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return OpenAt(nDirFd, pPath, nFlags | O_LARGEFILE, nMode);
}

int __openat_2(int nDirFd, const char* pPath, int nFlags)
{
    return OpenAt(nDirFd, pPath, nFlags, 0);
}

int __openat64_2(int nDirFd, const char* pPath, int nFlags)
{
    return OpenAt(nDirFd, pPath, nFlags | O_LARGEFILE, 0);
}

// The C library's fopen opens files through its own internals and would not come through the open
// above, so the virtual node is opened here and wrapped in a stream.
FILE* fopen(const char* pPath, const char* pMode)
{
    VfsLookup lookup;
    World* pWorld = Prepare(pPath, true, &lookup);
    if (!pWorld)
        return Real().fopen(pPath, pMode);
    if (lookup.eResult == VfsLookup::Result::Real)
        return Real().fopen(lookup.strPath.c_str(), pMode);
    if (FailedLookup(lookup) < 0)
        return nullptr;
    int nFlags = O_RDONLY;
    if (std::strchr(pMode, 'w') || std::strchr(pMode, 'a'))
        nFlags = O_WRONLY | O_CREAT;
    // Tested after 'w' and 'a' because the plus sign replaces their choice. "re" gives O_RDONLY
    // with O_CLOEXEC.
    if (std::strchr(pMode, '+'))
        nFlags = O_RDWR;
    if (std::strchr(pMode, 'e'))
        nFlags |= O_CLOEXEC;
    const int nFd = pWorld->OpenNode(lookup, nFlags);
    if (nFd < 0)
        return nullptr;
    FILE* pFile = fdopen(nFd, pMode);
    // This is the interposed close, so the handle made by OpenNode goes away together with the
    // descriptor.
    if (!pFile)
        close(nFd);
    return pFile;
}

FILE* fopen64(const char* pPath, const char* pMode)
{
    return fopen(pPath, pMode);
}

int close(int nFd)
{
    // The handle is dropped before the descriptor is closed. The other way round, another thread
    // could get the same number from the kernel and have its file taken for a camera.
    if (FdMaybeOurs(nFd) && !World::Inert())
        if (World* pWorld = World::Get())
            pWorld->CloseHandle(nFd);
    return Real().close(nFd);
}

ssize_t read(int nFd, void* pBuffer, size_t nSize)
{
    if (HandleRef pHandle = OurHandle(nFd))
    {
        // uvcvideo offers no read() I/O.
        errno = pHandle->pCamera->Gone() ? ENODEV : EINVAL;
        return -1;
    }
    return Real().read(nFd, pBuffer, nSize);
}

// The argument is fetched as a pointer whatever the request is, since it is just passed on.
int ioctl(int nFd, unsigned long uRequest, ...) __THROW
{
    va_list args;
    va_start(args, uRequest);
    void* pArg = va_arg(args, void*);
    va_end(args);
    if (HandleRef pHandle = OurHandle(nFd))
    {
        const int nResult = pHandle->pCamera->Ioctl(pHandle, uRequest, pArg);
        if (nResult < 0)
        {
            // The camera reports errors as negative errno values: -EINVAL becomes errno EINVAL and
            // the result -1. Other values are returned as they are.
            errno = -nResult;
            return -1;
        }
        return nResult;
    }
    return Real().ioctl(nFd, uRequest, pArg);
}

void* mmap(void* pAddress, size_t nLength, int nProt, int nFlags, int nFd, off_t nOffset) __THROW
{
    // Anonymous mappings usually come with descriptor -1 and skip the handle lookup.
    if (nFd >= 0)
    {
        if (HandleRef pHandle = OurHandle(nFd))
        {
            int nError = 0;
            // The wanted address is not passed to the camera. errno is set just on failure, so a
            // successful mapping leaves it alone.
            void* pMap = pHandle->pCamera->Mmap(pHandle, nLength, nProt, nFlags, nOffset, &nError);
            if (pMap == MAP_FAILED)
                errno = nError;
            return pMap;
        }
    }
    return Real().mmap(pAddress, nLength, nProt, nFlags, nFd, nOffset);
}

void* mmap64(void* pAddress, size_t nLength, int nProt, int nFlags, int nFd, off64_t nOffset) __THROW
{
    return mmap(pAddress, nLength, nProt, nFlags, nFd, static_cast<off_t>(nOffset));
}

int munmap(void* pAddress, size_t nLength) __THROW
{
    // Forgotten before the real unmap, because afterwards another thread may be given the same
    // address for a new mapping. This runs for every munmap of the process, not just those of
    // camera buffers.
    UnregisterMapping(pAddress);
    return Real().munmap(pAddress, nLength);
}

int poll(struct pollfd* pFds, nfds_t nCount, int nTimeoutMs)
{
    if (World::Inert())
        return Real().poll(pFds, nCount, nTimeoutMs);
    // 1500 ms becomes 1 s and 500000000 ns. A negative timeout means no end, and the null pointer
    // passed below says so to PollImpl.
    struct timespec ts = {nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000000L};
    return PollImpl(pFds, nCount, nTimeoutMs < 0 ? nullptr : &ts, nullptr);
}

int __poll_chk(struct pollfd* pFds, nfds_t nCount, int nTimeoutMs, size_t)
{
    return poll(pFds, nCount, nTimeoutMs);
}

int ppoll(struct pollfd* pFds, nfds_t nCount, const struct timespec* pTimeout, const sigset_t* pMask)
{
    if (World::Inert())
        return Real().ppoll(pFds, nCount, pTimeout, pMask);
    return PollImpl(pFds, nCount, pTimeout, pMask);
}

int __ppoll_chk(struct pollfd* pFds, nfds_t nCount, const struct timespec* pTimeout, const sigset_t* pMask, size_t)
{
    return ppoll(pFds, nCount, pTimeout, pMask);
}

int select(int nFds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept, struct timeval* pTimeout)
{
    if (!World::Inert())
    {
        struct timespec ts;
        // Microseconds become nanoseconds for the shared code. The real select below still gets
        // the caller's own timeval.
        if (pTimeout)
            ts = {pTimeout->tv_sec, pTimeout->tv_usec * 1000L};
        bool bHandled = false;
        const int nResult = SelectImpl(nFds, pRead, pWrite, pExcept, pTimeout ? &ts : nullptr, nullptr, &bHandled);
        if (bHandled)
            return nResult;
    }
    return Real().select(nFds, pRead, pWrite, pExcept, pTimeout);
}

int pselect(int nFds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept, const struct timespec* pTimeout,
            const sigset_t* pMask)
{
    if (!World::Inert())
    {
        bool bHandled = false;
        // The signal mask goes down to ppoll, which swaps it in for the length of the wait as
        // pselect does.
        const int nResult = SelectImpl(nFds, pRead, pWrite, pExcept, pTimeout, pMask, &bHandled);
        if (bHandled)
            return nResult;
    }
    return Real().pselect(nFds, pRead, pWrite, pExcept, pTimeout, pMask);
}

int stat(const char* pPath, struct stat* pStat) __THROW
{
    return StatPath(pPath, pStat, true);
}

int stat64(const char* pPath, struct stat64* pStat) __THROW
{
    return StatPath(pPath, reinterpret_cast<struct stat*>(pStat), true);
}

int lstat(const char* pPath, struct stat* pStat) __THROW
{
    return StatPath(pPath, pStat, false);
}

int lstat64(const char* pPath, struct stat64* pStat) __THROW
{
    return StatPath(pPath, reinterpret_cast<struct stat*>(pStat), false);
}

int fstat(int nFd, struct stat* pStat) __THROW
{
    return StatFd(nFd, pStat);
}

int fstat64(int nFd, struct stat64* pStat) __THROW
{
    return StatFd(nFd, reinterpret_cast<struct stat*>(pStat));
}

static int StatAt(int nDirFd, const char* pPath, struct stat* pStat, int nFlags)
{
    // With AT_EMPTY_PATH an empty path means the descriptor itself, which may be an open camera
    // node.
    if (pPath && pPath[0] == '\0' && (nFlags & AT_EMPTY_PATH))
        return StatFd(nDirFd, pStat);
    if (pPath && pPath[0] == '/')
        return StatPath(pPath, pStat, !(nFlags & AT_SYMLINK_NOFOLLOW));
    return Real().fstatat(nDirFd, pPath, pStat, nFlags);
}

int fstatat(int nDirFd, const char* pPath, struct stat* pStat, int nFlags) __THROW
{
    return StatAt(nDirFd, pPath, pStat, nFlags);
}

int fstatat64(int nDirFd, const char* pPath, struct stat64* pStat, int nFlags) __THROW
{
    return StatAt(nDirFd, pPath, reinterpret_cast<struct stat*>(pStat), nFlags);
}

// The older entry points, still called by programs built against them.
int __xstat(int, const char* pPath, struct stat* pStat)
{
    // The unnamed first argument is the struct version the caller was built for, and it is not
    // needed here.
    return StatPath(pPath, pStat, true);
}
int __xstat64(int, const char* pPath, struct stat64* pStat)
{
    return StatPath(pPath, reinterpret_cast<struct stat*>(pStat), true);
}
int __lxstat(int, const char* pPath, struct stat* pStat)
{
    return StatPath(pPath, pStat, false);
}
int __lxstat64(int, const char* pPath, struct stat64* pStat)
{
    return StatPath(pPath, reinterpret_cast<struct stat*>(pStat), false);
}
int __fxstat(int, int nFd, struct stat* pStat)
{
    return StatFd(nFd, pStat);
}
int __fxstat64(int, int nFd, struct stat64* pStat)
{
    return StatFd(nFd, reinterpret_cast<struct stat*>(pStat));
}
int __fxstatat(int, int nDirFd, const char* pPath, struct stat* pStat, int nFlags)
{
    return StatAt(nDirFd, pPath, pStat, nFlags);
}
int __fxstatat64(int, int nDirFd, const char* pPath, struct stat64* pStat, int nFlags)
{
    return StatAt(nDirFd, pPath, reinterpret_cast<struct stat*>(pStat), nFlags);
}

int statx(int nDirFd, const char* pPath, int nFlags, unsigned int nMask, struct statx* pStatx) __THROW
{
    // The path is never null here (the C library declares it so).
    const bool bOurs = (pPath[0] == '/' && PathMatters(pPath) && !World::Inert() && World::Get()) ||
                       (pPath[0] == '\0' && (nFlags & AT_EMPTY_PATH) && OurHandle(nDirFd));
    // Calls that do not concern the virtual tree keep the full statx answer. The rest are answered
    // through StatAt and then copied over field by field.
    if (!bOurs)
        return Real().statx(nDirFd, pPath, nFlags, nMask, pStatx);
    struct stat st;
    const int nResult = StatAt(nDirFd, pPath, &st, nFlags);
    if (nResult != 0)
        return nResult;
    // Fields that struct stat cannot supply, such as the birth time, stay zero, and stx_mask
    // claims the basic ones alone whatever the caller asked for in nMask.
    std::memset(pStatx, 0, sizeof(*pStatx));
    pStatx->stx_mask = STATX_BASIC_STATS;
    pStatx->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    pStatx->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    pStatx->stx_uid = st.st_uid;
    pStatx->stx_gid = st.st_gid;
    pStatx->stx_mode = static_cast<uint16_t>(st.st_mode);
    pStatx->stx_ino = st.st_ino;
    pStatx->stx_size = static_cast<uint64_t>(st.st_size);
    pStatx->stx_atime.tv_sec = pStatx->stx_mtime.tv_sec = pStatx->stx_ctime.tv_sec = st.st_mtime;
    pStatx->stx_rdev_major = major(st.st_rdev);
    pStatx->stx_rdev_minor = minor(st.st_rdev);
    pStatx->stx_dev_major = major(st.st_dev);
    pStatx->stx_dev_minor = minor(st.st_dev);
    return 0;
}

int access(const char* pPath, int nMode) __THROW
{
    return AccessPath(pPath, nMode, true);
}

int faccessat(int nDirFd, const char* pPath, int nMode, int nFlags) __THROW
{
    // As in OpenAt, an absolute path does not need the descriptor.
    if (pPath[0] == '/')
        return AccessPath(pPath, nMode, !(nFlags & AT_SYMLINK_NOFOLLOW));
    return Real().faccessat(nDirFd, pPath, nMode, nFlags);
}

DIR* opendir(const char* pPath)
{
    return OpenDir(pPath);
}

struct dirent64* readdir64(DIR* pDir)
{
    if (VirtualDir* pOurs = FindDir(pDir))
        return ReadDir(pOurs);
    return Real().readdir64(pDir);
}

struct dirent* readdir(DIR* pDir)
{
    if (VirtualDir* pOurs = FindDir(pDir))
        return reinterpret_cast<struct dirent*>(ReadDir(pOurs));
    // A foreign DIR gets the real call of the same width. The cast above for our own relies on the
    // layout check at the top.
    return Real().readdir(pDir);
}

int closedir(DIR* pDir)
{
    if (VirtualDir* pOurs = FindDir(pDir))
    {
        {
            std::lock_guard<std::mutex> lock(g_dirMutex);
            // Taken out of the set before the delete, since the C library may get the same address
            // for its next DIR, which would then be taken for ours. The inner block gives the lock
            // back before the folders are closed.
            g_setDirs.erase(pDir);
        }
        if (pOurs->pReal)
            Real().closedir(pOurs->pReal);
        delete pOurs;
        return 0;
    }
    return Real().closedir(pDir);
}

int dirfd(DIR* pDir) __THROW
{
    if (VirtualDir* pOurs = FindDir(pDir))
    {
        if (pOurs->pReal)
            return Real().dirfd(pOurs->pReal);
        // A purely virtual folder has no descriptor to give. An overlay answers with that of the
        // real folder.
        errno = ENOTSUP;
        return -1;
    }
    return Real().dirfd(pDir);
}

void rewinddir(DIR* pDir) __THROW
{
    if (VirtualDir* pOurs = FindDir(pDir))
    {
        // Both halves start over. The virtual names are those from opendir time, as the list is
        // not built again.
        pOurs->nPos = 0;
        if (pOurs->pReal)
            Real().rewinddir(pOurs->pReal);
        return;
    }
    Real().rewinddir(pDir);
}

char* realpath(const char* pPath, char* pResolved) __THROW
{
    return RealPath(pPath, pResolved);
}

char* __realpath_chk(const char* pPath, char* pResolved, size_t)
{
    return RealPath(pPath, pResolved);
}

char* canonicalize_file_name(const char* pPath) __THROW
{
    // The null buffer asks RealPath for an allocated string, which the caller frees.
    return RealPath(pPath, nullptr);
}

ssize_t readlink(const char* pPath, char* pBuffer, size_t nSize) __THROW
{
    return ReadLinkPath(pPath, pBuffer, nSize);
}

ssize_t readlinkat(int nDirFd, const char* pPath, char* pBuffer, size_t nSize) __THROW
{
    if (pPath[0] == '/')
        return ReadLinkPath(pPath, pBuffer, nSize);
    return Real().readlinkat(nDirFd, pPath, pBuffer, nSize);
}

} // extern "C"
