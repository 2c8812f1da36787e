#pragma once

// The test camera: an LD_PRELOAD library that makes a process see USB Video
// Class cameras the way uvcvideo presents them, without hardware or kernel
// modules. It answers, at the C library's system-call wrappers, for:
//   - sysfs: /sys/class/video4linux/videoN, /sys/bus/usb/devices/<port>,
//     /sys/dev/char/81:N, under a dummy_hcd host controller, with the USB
//     attributes (idVendor, idProduct, descriptors, interface classes) laid
//     out as the kernel lays them out;
//   - the device nodes /dev/videoN (capture) and /dev/videoN+1 (metadata);
//   - the V4L2 ioctls uvcvideo answers, memory-mapped streaming, poll and
//     select, and UVCIOC_CTRL_QUERY with the driver's checks.
//
// It is switched on by PAVILUX_TESTCAM=<folder>. In that folder:
//   cameras             one camera per line (absent: one default camera):
//                       usb=9-1 video=0 vid=1209 pid=0001 formats=mjpeg,yuyv
//                       xu=5 selectors=2,4 fps=30
//                       controls=zoom,focus,brightness,exposure,wb
//                       zoomrange=100:500:1 focusrange=0:250:5
//                       brightnessrange=-64:64:1 focusauto=1
//                       (ranges as the descriptors hold them: zoom and
//                       focus 0..65535, brightness -32768..32767, a step up
//                       to 65535; another is ignored)
//                       name=UVC Test Camera
//                       (every key optional, name last: it takes the rest of
//                       the line; xu=0: no extension unit; controls= lists
//                       the camera terminal and processing unit controls,
//                       also zoomcont for continuous zoom, or none)
//   <port>.unplugged    while this file exists the camera on that USB port
//                       (e.g. 9-1) is unplugged; removing it plugs it back
//   <port>.controls     the standard controls' values, shared by every
//                       process that opens the camera, as a driver's are
//                       (written under flock; absent: the defaults)
//   log                 one line per event: opens, formats, streaming,
//                       extension-unit queries with their result, plugging
// Changes to the folder are seen at once (inotify) by every process that
// uses it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace testcam
{
// The C library's own functions, behind ours.
struct RealCalls
{
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*close)(int);
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*write)(int, const void*, size_t);
    int (*ioctl)(int, unsigned long, ...);
    void* (*mmap)(void*, size_t, int, int, int, off_t);
    int (*munmap)(void*, size_t);
    int (*poll)(struct pollfd*, nfds_t, int);
    int (*ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    int (*select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    int (*pselect)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    int (*stat)(const char*, struct stat*);
    int (*lstat)(const char*, struct stat*);
    int (*fstat)(int, struct stat*);
    int (*fstatat)(int, const char*, struct stat*, int);
    int (*statx)(int, const char*, int, unsigned int, struct statx*);
    int (*access)(const char*, int);
    int (*faccessat)(int, const char*, int, int);
    FILE* (*fopen)(const char*, const char*);
    DIR* (*opendir)(const char*);
    struct dirent* (*readdir)(DIR*);
    struct dirent64* (*readdir64)(DIR*);
    int (*closedir)(DIR*);
    int (*dirfd)(DIR*);
    void (*rewinddir)(DIR*);
    char* (*realpath)(const char*, char*);
    ssize_t (*readlink)(const char*, char*, size_t);
    ssize_t (*readlinkat)(int, const char*, char*, size_t);
    int (*fcntl)(int, int, ...);
};
const RealCalls& Real();

// ---------------------------------------------------------------------------
// The virtual part of the file system.

struct VfsNode
{
    enum class Kind
    {
        Dir,
        File,
        Link,
        Char
    };
    Kind eKind = Kind::Dir;
    // A folder that may also exist for real: its real entries are shown
    // beside the virtual ones.
    bool bOverlay = false;
    std::string strData;  // file contents or link target
    dev_t nRdev = 0;
    ino_t nIno = 0;
    std::map<std::string, std::shared_ptr<VfsNode>> mapChildren;
};
using VfsNodeRef = std::shared_ptr<VfsNode>;

struct VfsLookup
{
    enum class Result
    {
        Real,      // not ours: use strPath with the real call
        Virtual,   // pNode, at the canonical path strPath
        NotFound,  // ENOENT
        NotDir,    // ENOTDIR
        Loop       // ELOOP
    };
    Result eResult = Result::Real;
    VfsNodeRef pNode;
    std::string strPath;
};

class Vfs
{
public:
    Vfs();
    // Folders of the real system (created virtually when missing).
    void AddOverlayDir(const std::string& strPath);
    void AddDir(const std::string& strPath);
    void AddFile(const std::string& strPath, const std::string& strData);
    void AddLink(const std::string& strPath, const std::string& strTarget);
    void AddChar(const std::string& strPath, dev_t nRdev);
    void Remove(const std::string& strPath);

    // Absolute paths only; a relative one is always Real.
    VfsLookup Resolve(const std::string& strPath, bool bFollowLast) const;
    void FillStat(const VfsNodeRef& pNode, struct stat* pStat) const;

private:
    VfsNodeRef Ensure(const std::string& strPath, bool bOverlay);
    VfsNodeRef NewNode(VfsNode::Kind eKind);
    VfsLookup ResolveAt(const std::string& strPath, bool bFollowLast, int nDepth, bool bRewritten) const;

    VfsNodeRef m_pRoot;
    ino_t m_nNextIno = 0x7e570000;
};

// ---------------------------------------------------------------------------
// Pictures.

class PictureMaker
{
public:
    PictureMaker();
    ~PictureMaker();
    // Writes picture nFrame in the given format (V4L2 fourcc) into pDst;
    // the bytes used, 0 when it does not fit or cannot be made.
    size_t Make(uint32_t uFourcc, int nWidth, int nHeight, uint64_t nFrame, uint8_t* pDst, size_t nCapacity);

    static constexpr int kCycle = 30;  // pictures before the scene repeats

private:
    struct Cache;
    std::map<std::pair<int, int>, std::unique_ptr<Cache>> m_mapCache;
    std::mutex m_mutex;
};

// ---------------------------------------------------------------------------
// Cameras.

struct CameraConfig
{
    std::string strUsb = "9-1";  // bus-port, as the kernel names the device
    int nVideo = 0;              // preferred capture node number
    uint16_t nVendor = 0x1209;
    uint16_t nProduct = 0x0001;
    bool bMjpeg = true;
    bool bYuyv = true;
    int nXuUnit = 5;  // 0: no extension unit
    std::vector<int> vecSelectors = {2, 4};
    int nFps = 30;
    // Standard controls: the kStd* bits below.
    unsigned uControls = 0x1F;
    // Ranges other than the usual ones (nStep 0: the usual range).
    struct Range
    {
        int32_t nMin = 0, nMax = 0, nStep = 0;
        bool operator==(const Range& other) const
        {
            return nMin == other.nMin && nMax == other.nMax && nStep == other.nStep;
        }
    };
    Range zoomRange, focusRange, brightnessRange;
    bool bFocusAuto = true;  // focus has its auto switch
    std::string strName = "UVC Test Camera";

    bool operator==(const CameraConfig& other) const;
};

constexpr unsigned kStdZoom = 1;
constexpr unsigned kStdFocus = 2;          // focus, absolute and its auto switch
constexpr unsigned kStdBrightness = 4;
constexpr unsigned kStdExposure = 8;       // auto exposure (menu) and exposure time
constexpr unsigned kStdWhiteBalance = 16;  // white balance temperature and its auto switch
constexpr unsigned kStdZoomContinuous = 32;
// "zoom,focus,..." or "none" to bits; false on an unknown name.
bool ParseStdControls(const std::string& strList, unsigned* puControls);
// "min:max:step" to a range; false when it is not one.
// "min:max:step" within [nLowest, nHighest], the values the control's
// descriptor field can hold; false (and *pRange untouched) otherwise.
bool ParseStdRange(const std::string& strText, long nLowest, long nHighest, CameraConfig::Range* pRange);

struct FrameDesc
{
    int nWidth;
    int nHeight;
    std::vector<uint32_t> vecIntervals;  // 100 ns units, fastest first
};

struct FormatDesc
{
    uint32_t uFourcc;
    int nBitsPerPixel;  // 0 for compressed
    std::vector<FrameDesc> vecFrames;
    int nDefaultFrame;
};

class Camera;
using CameraRef = std::shared_ptr<Camera>;

// One open file of a camera node.
struct Handle
{
    CameraRef pCamera;
    bool bMeta = false;
    int nFd = -1;        // an eventfd: readable while poll has something to say
    int nLockFd = -1;    // holds the streaming privilege (flock) while >= 0
    bool bLevel = false;  // the eventfd's current state
};
using HandleRef = std::shared_ptr<Handle>;

class Camera : public std::enable_shared_from_this<Camera>
{
public:
    Camera(const CameraConfig& config, int nVideo, int nMeta, const std::string& strDir);
    ~Camera();

    const CameraConfig& Config() const { return m_config; }
    int VideoNumber() const { return m_nVideo; }
    int MetaNumber() const { return m_nMeta; }
    const std::vector<uint8_t>& Descriptors() const { return m_vecDescriptors; }
    std::string BusInfo() const;

    void AddHandle(const HandleRef& pHandle);
    void CloseHandle(const HandleRef& pHandle);
    // 0 or -errno.
    int Ioctl(const HandleRef& pHandle, unsigned long uRequest, void* pArg);
    void* Mmap(const HandleRef& pHandle, size_t nLength, int nProt, int nFlags, off_t nOffset, int* pnErrno);
    // What poll reports for these requested events.
    short PollEvents(const HandleRef& pHandle, short nEvents);
    void Unplug();
    bool Gone() const { return m_bGone; }

private:
    struct Buffer
    {
        int nMemFd = -1;
        uint8_t* pData = nullptr;
        size_t nLength = 0;     // sizeimage
        size_t nMapLength = 0;  // page aligned
        enum class State
        {
            Dequeued,
            Queued,
            Done
        } eState = State::Dequeued;
        uint32_t nBytesUsed = 0;
        uint32_t nSequence = 0;
        struct timeval tvTimestamp = {0, 0};
        std::shared_ptr<std::atomic<int>> pMappings;  // shared with the mapping registry
    };
    // A V4L2 control as uvcvideo maps a camera terminal or processing unit
    // control onto it.
    struct StdControl
    {
        uint32_t uId;
        const char* pName;
        uint32_t uType;  // V4L2_CTRL_TYPE_*
        int32_t nMin, nMax, nStep, nDefault;
        int32_t nCur;
        uint32_t uMasterId;     // its auto switch; 0 when none
        int32_t nMasterManual;  // the switch's value under which it is active
        uint32_t uMenuMask;     // menus: the entries offered
    };
    struct XuControl
    {
        int nSelector;
        uint16_t nLength;
        std::vector<uint8_t> vecCur;
    };

    void BuildFormats();
    void BuildDescriptors();
    int QueryCap(const HandleRef& pHandle, void* pArg);
    int EnumFmt(const HandleRef& pHandle, void* pArg);
    int TryFormat(void* pArg, int* pnFormat, int* pnFrame);
    int SetFormat(const HandleRef& pHandle, void* pArg);
    int GetFormat(const HandleRef& pHandle, void* pArg);
    int ReqBufs(const HandleRef& pHandle, void* pArg);
    int QueryBuf(const HandleRef& pHandle, void* pArg);
    int QBuf(const HandleRef& pHandle, void* pArg);
    int DqBuf(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>& lock);
    int StreamOn(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>& lock);
    int StreamOff(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>& lock);
    int XuQuery(void* pArg);
    void BuildStdControls();
    StdControl* FindStd(uint32_t uId);
    bool StdInactive(const StdControl& control);
    // Continuous zoom moves the absolute zoom as time passes.
    void AdvanceZoom();
    int QueryCtrl(void* pArg, bool bExt);
    int QueryMenu(void* pArg);
    int GetCtrl(void* pArg);
    int SetCtrl(void* pArg);
    int ExtCtrls(unsigned long uRequest, void* pArg);
    // Checks and rounds a value as the driver does; 0 or -errno.
    int CheckStdValue(StdControl& control, int32_t* pnValue, bool bOtherMasterValue, int32_t nMasterValue);
    void WriteStd(StdControl& control, int32_t nValue);
    // The values every process shares: locked and read before a control
    // request, written back (when changed) and unlocked after it.
    class SharedStd;
    bool m_bStdStalled = false;  // the values file's holder did not let go in time
    int StdIoctl(unsigned long uRequest, void* pArg);
    std::string StdText() const;
    void ApplyStdText(const std::string& strText);
    int GetParm(void* pArg);
    int SetParm(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>& lock);
    int AcquirePrivileges(const HandleRef& pHandle);
    void DismissPrivileges(const HandleRef& pHandle);
    bool HasPrivileges(const HandleRef& pHandle) const { return pHandle->nLockFd >= 0; }
    void FreeBuffers();
    void FillBuffer(uint32_t nIndex, void* pArg) const;
    void StopThread(std::unique_lock<std::mutex>& lock);
    void FrameLoop();
    void UpdateLevels();
    CameraConfig m_config;
    int m_nVideo;
    int m_nMeta;
    std::string m_strDir;
    std::vector<FormatDesc> m_vecFormats;
    std::vector<uint8_t> m_vecDescriptors;
    std::vector<XuControl> m_vecXu;
    std::vector<StdControl> m_vecStd;  // by id
    int32_t m_nZoomSpeed = 0;          // continuous zoom now
    std::chrono::steady_clock::time_point m_tpZoom;
    double m_dZoom = 0;                // the moving zoom, unrounded

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<bool> m_bGone{false};
    std::vector<std::weak_ptr<Handle>> m_vecHandles;
    int m_nFormat = 0;
    int m_nFrame = 0;
    uint32_t m_nInterval = 0;
    std::vector<Buffer> m_vecBuffers;
    bool m_bStreaming = false;
    uint32_t m_nSequence = 0;
    std::deque<uint32_t> m_queQueued;  // indices, in the order queued
    std::deque<uint32_t> m_queDone;    // indices, oldest first
    std::thread m_thread;
    bool m_bStop = false;
    PictureMaker m_pictures;
};

// ---------------------------------------------------------------------------
// The world of one process: configuration, plugged cameras, open handles.

class World
{
public:
    // Null while the test camera is off (PAVILUX_TESTCAM unset).
    static World* Get();
    // Inert in a forked child until it executes another program.
    static bool Inert();

    const std::string& Dir() const { return m_strDir; }
    void Log(const std::string& strLine);

    // Path calls. Return true when handled (the result in *pnResult and
    // errno); false leaves the call to the C library, with the path in
    // *pstrPath possibly rewritten.
    VfsLookup Lookup(const char* pPath, bool bFollowLast);
    int OpenNode(const VfsLookup& lookup, int nFlags);
    void StatNode(const VfsLookup& lookup, struct stat* pStat);
    // The entries of a virtual folder: names and kinds.
    std::vector<std::pair<std::string, VfsNode::Kind>> ListNode(const VfsLookup& lookup);

    HandleRef FindHandle(int nFd);
    bool IsOurs(int nFd) const;
    void CloseHandle(int nFd);

    // Applies the folder's configuration and plug files.
    void Apply();

private:
    World(const std::string& strDir);
    void Plug(const CameraConfig& config);
    void UnplugCamera(const std::string& strUsb);
    void AddCameraEntries(const CameraRef& pCamera);
    void RemoveCameraEntries(const CameraRef& pCamera);
    int FreeNumber(int nFrom, int nSkip) const;
    void Watch();

    std::string m_strDir;
    std::mutex m_mutex;
    Vfs m_vfs;
    std::map<std::string, CameraRef> m_mapPlugged;           // by USB port
    std::vector<std::weak_ptr<Camera>> m_vecInstances;       // plugged or still open
    std::map<int, HandleRef> m_mapHandles;                   // by fd
    std::map<int, std::pair<std::weak_ptr<Camera>, bool>> m_mapNodes;  // node number -> camera, metadata
    int m_nLogFd = -1;
    int m_nInotifyFd = -1;
    bool m_bApplied = false;
    std::thread m_watcher;
};

// Nonzero bit for descriptors that are open camera nodes (fast check).
bool FdMaybeOurs(int nFd);
void MarkFd(int nFd, bool bOurs);

// Buffer mappings handed to the program, so that munmap can count them.
void RegisterMapping(void* pAddress, std::shared_ptr<std::atomic<int>> pCount);
void UnregisterMapping(void* pAddress);

// Appends "<pid> <line>" to the folder's log.
void WriteLog(const std::string& strLine);
} // namespace testcam
