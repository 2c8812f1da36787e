// One plugged camera as uvcvideo presents it: the USB descriptors it would
// have, the V4L2 ioctls of its capture and metadata nodes, the streaming
// queue (the driver's videobuf2 rules), the privilege of the one file that
// streams, and the extension-unit query with the driver's checks.

#include "TestCam.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace testcam
{
namespace
{
// Turns a CameraConfig into format and descriptor tables in the constructor and answers the
// program's calls from them. Ioctl takes m_mutex and answers a request itself or through a
// handler, with 0 or a negative errno. A buffer index goes from QBuf into m_queQueued, is filled
// by the FrameLoop thread, moves to m_queDone and leaves through DqBuf. A file must first win the
// lock of AcquirePrivileges through S_FMT, S_PARM, S_INPUT or REQBUFS; the other buffer calls only
// check for it. After Unplug, Ioctl and Mmap fail with ENODEV.
constexpr uint32_t kMaxBuffers = 32;  // UVC_MAX_VIDEO_BUFFERS
// Only reported by GetFormat for the metadata node; no buffer of this size is allocated, as that
// node refuses REQBUFS.
constexpr uint32_t kMetaBufferSize = 10240;
// videobuf2 hands out mmap offsets of index << (PAGE_SHIFT + 3).
constexpr int kOffsetShift = 15;

// {A917C75D-4119-11DA-AE0E-000D56AC7B4C} in USB byte order.
const uint8_t kVendorGuid[16] = {0x5D, 0xC7, 0x17, 0xA9, 0x19, 0x41, 0xDA, 0x11,
                                 0xAE, 0x0E, 0x00, 0x0D, 0x56, 0xAC, 0x7B, 0x4C};
const uint8_t kYuy2Guid[16] = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Appends the low 16 bits of n, low byte first as USB descriptors store numbers, and drops higher
// bits. 0x0100 becomes 00 01.
void Le16(std::vector<uint8_t>* p, uint32_t n)
{
    p->push_back(static_cast<uint8_t>(n));
    p->push_back(static_cast<uint8_t>(n >> 8));
}

// The low half goes first, so the bytes run from least to most significant: 48000000 (0x02DC6C00)
// is appended as 00 6C DC 02.
void Le32(std::vector<uint8_t>* p, uint32_t n)
{
    Le16(p, n & 0xFFFF);
    Le16(p, n >> 16);
}

// Overwrites two bytes that are already there, so nAt + 1 must lie inside the vector.
// BuildDescriptors uses it for total lengths that are known only once the parts they cover have
// been appended.
void SetLe16(std::vector<uint8_t>* p, size_t nAt, uint32_t n)
{
    (*p)[nAt] = static_cast<uint8_t>(n);
    (*p)[nAt + 1] = static_cast<uint8_t>(n >> 8);
}

uint32_t KernelVersion()
{
    struct utsname name;
    unsigned a = 6, b = 1, c = 0;
    if (uname(&name) == 0)
        std::sscanf(name.release, "%u.%u.%u", &a, &b, &c);
    // The last part has one byte only. Without the cap, a value of 300 would put its ninth bit
    // into the byte of the middle part.
    return (a << 16) | (b << 8) | std::min(c, 255u);
}

// A fourcc keeps its first letter in the lowest byte, so shifting upwards gives the letters in
// reading order, for example YUYV.
std::string FourccText(uint32_t u)
{
    char sz[5] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24), 0};
    return sz;
}

// Text for the log line of XuQuery. A code outside this list is logged as a question mark, and
// XuQuery refuses it.
const char* QueryName(uint8_t nQuery)
{
    switch (nQuery)
    {
    case UVC_SET_CUR: return "SET_CUR";
    case UVC_GET_CUR: return "GET_CUR";
    case UVC_GET_MIN: return "GET_MIN";
    case UVC_GET_MAX: return "GET_MAX";
    case UVC_GET_RES: return "GET_RES";
    case UVC_GET_LEN: return "GET_LEN";
    case UVC_GET_INFO: return "GET_INFO";
    case UVC_GET_DEF: return "GET_DEF";
    default: return "?";
    }
}

// Expects the positive errno value, before XuQuery negates it for the caller.
const char* ErrnoName(int nError)
{
    switch (nError)
    {
    case 0: return "0";
    case ENOENT: return "ENOENT";
    case EINVAL: return "EINVAL";
    case ENOBUFS: return "ENOBUFS";
    case EFAULT: return "EFAULT";
    case EBADRQC: return "EBADRQC";
    case EBUSY: return "EBUSY";
    case ENODEV: return "ENODEV";
    case ENOTTY: return "ENOTTY";
    default: return "error";
    }
}

// The uvcvideo metric for the nearest frame size: the area of the regions
// where the two sizes do not overlap.
unsigned SizeDistance(unsigned w, unsigned h, unsigned rw, unsigned rh)
{
    // d is the area the two sizes share when laid corner on corner; taking it off both areas
    // leaves what sticks out. 800x600 against 640x480 gives 480000 + 307200 - 2 * 307200 = 172800,
    // against 1280x720 it gives 441600.
    const unsigned d = std::min(w, rw) * std::min(h, rh);
    return w * h + rw * rh - 2 * d;
}
} // namespace

// The order of vecSelectors counts too: 2, 4 differs from 4, 2. A setting added to the struct has
// to be added here as well, or two configurations that differ in it compare as equal.
bool CameraConfig::operator==(const CameraConfig& other) const
{
    return strUsb == other.strUsb && nVideo == other.nVideo && nVendor == other.nVendor &&
           nProduct == other.nProduct && bMjpeg == other.bMjpeg && bYuyv == other.bYuyv &&
           nXuUnit == other.nXuUnit && vecSelectors == other.vecSelectors && nFps == other.nFps &&
           uControls == other.uControls && zoomRange == other.zoomRange && focusRange == other.focusRange &&
           brightnessRange == other.brightnessRange && bFocusAuto == other.bFocusAuto && strName == other.strName;
}

// The order of the steps matters: BuildDescriptors walks the formats that BuildFormats made, and
// the starting values at the end come from the same table. The camera begins with the default
// frame of its first format and that frame's first interval, until SetFormat or SetParm changes
// them.
Camera::Camera(const CameraConfig& config, int nVideo, int nMeta, const std::string& strDir)
    : m_config(config), m_nVideo(nVideo), m_nMeta(nMeta), m_strDir(strDir)
{
    BuildFormats();
    BuildDescriptors();
    for (int nSelector : m_config.vecSelectors)
    {
        // The vendor commands' control holds 4 bytes; the other one 2.
        const uint16_t nLength = nSelector == 4 ? 4 : nSelector == 2 ? 2 : 1;
        // The length is fixed from here on and XuQuery insists on exactly this many bytes. The
        // value starts as zeros, which GET_CUR returns until a SET_CUR arrives.
        m_vecXu.push_back({nSelector, nLength, std::vector<uint8_t>(nLength, 0)});
    }
    BuildStdControls();
    m_nFormat = 0;
    m_nFrame = m_vecFormats.empty() ? 0 : m_vecFormats[0].nDefaultFrame;
    // Intervals are in units of 100 ns, so 333333 means about 30 pictures a second.
    m_nInterval = m_vecFormats.empty() ? 333333 : m_vecFormats[0].vecFrames[m_nFrame].vecIntervals[0];
}

// The picture thread uses both the buffers and m_mutex, so it is joined before the memory is
// unmapped.
Camera::~Camera()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    StopThread(lock);
    FreeBuffers();
}

// Only the part after the first dash is used: strUsb 1-2 gives usb-dummy_hcd.0-2. A text without a
// dash is appended whole.
std::string Camera::BusInfo() const
{
    const size_t nDash = m_config.strUsb.find('-');
    return "usb-dummy_hcd.0-" + (nDash == std::string::npos ? m_config.strUsb : m_config.strUsb.substr(nDash + 1));
}

// Fills the one table that enumeration, format choice, buffer sizes and descriptors all read.
// Within a frame the shortest interval must stand first and the longest last: SetFormat takes the
// first as default rate, and BuildDescriptors works out the bit rates from both ends.
void Camera::BuildFormats()
{
    // 30 pictures a second give 333333, and the doubled value 666666 offers half that rate. The
    // max keeps a configured rate of zero or less from dividing by zero or turning into a huge
    // unsigned number.
    const uint32_t nFast = 10000000u / static_cast<uint32_t>(std::max(1, m_config.nFps));
    if (m_config.bMjpeg)
        m_vecFormats.push_back({V4L2_PIX_FMT_MJPEG, 0,
                                {{1280, 720, {nFast, nFast * 2}},
                                 {640, 480, {nFast, nFast * 2}},
                                 {320, 240, {nFast, nFast * 2}}},
                                0});
    // Uncompressed 720p leaves a USB 2 bus room for 10 pictures a second.
    if (m_config.bYuyv)
        m_vecFormats.push_back({V4L2_PIX_FMT_YUYV, 16,
                                {{640, 480, {nFast, nFast * 2}}, {1280, 720, {std::max(nFast, 1000000u)}}},
                                0});
}

// Appends the descriptors one after another: device, configuration, then each interface with its
// class-specific parts and endpoint. Total lengths are written as zeros first, with the start
// offset remembered, and SetLe16 fills them in later. The first byte of a descriptor is its own
// length, so it has to change together with the fields that follow.
void Camera::BuildDescriptors()
{
    std::vector<uint8_t>& d = m_vecDescriptors;
    // Device: USB 2.0, miscellaneous class with interface association.
    d = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40};
    Le16(&d, m_config.nVendor);
    Le16(&d, m_config.nProduct);
    Le16(&d, 0x0100);
    d.insert(d.end(), {0x01, 0x02, 0x00, 0x01});
    // The configuration's total length counts from here, which leaves out the 18 bytes of the
    // device descriptor.
    const size_t nConfig = d.size();
    d.insert(d.end(), {9, 0x02, 0, 0, 0x02, 0x01, 0x00, 0x80, 0xFA});
    d.insert(d.end(), {8, 0x0B, 0x00, 0x02, 0x0E, 0x03, 0x00, 0x02});
    // Video control interface 0 with one interrupt endpoint.
    d.insert(d.end(), {9, 0x04, 0x00, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x02});
    // Start of the class-specific control block. Its total length covers the units and terminals
    // up to the output terminal, but not the interface before it or the endpoint after it, so it
    // is filled in between those two steps.
    const size_t nHeader = d.size();
    d.insert(d.end(), {13, 0x24, 0x01, 0x10, 0x01, 0, 0});
    Le32(&d, 48000000);
    d.insert(d.end(), {0x01, 0x01});
    const uint8_t nXu = static_cast<uint8_t>(m_config.nXuUnit);
    uint8_t nOutputId = 3;
    // IDs within the control interface must differ. 1 is the camera terminal and 2 the processing
    // unit, so with an extension unit numbered 3 the output terminal moves to 4.
    while (nOutputId == nXu || nOutputId == 1 || nOutputId == 2)
        ++nOutputId;
    // Camera terminal 1 and processing unit 2 with the controls they declare
    // (bmControls, in the bit order the class gives for each unit).
    const unsigned u = m_config.uControls;
    uint32_t uCt = 0, uPu = 0;
    if (u & kStdExposure)
        uCt |= 1u << 1 | 1u << 3;  // AE mode, exposure time (absolute)
    // The automatic focus bit is declared only together with focus itself; bFocusAuto alone sets
    // nothing.
    if (u & kStdFocus)
        uCt |= 1u << 5 | (m_config.bFocusAuto ? 1u << 17 : 0u);  // focus (absolute), focus auto
    if (u & kStdZoom)
        uCt |= 1u << 9;  // zoom (absolute)
    if (u & kStdZoomContinuous)
        uCt |= 1u << 10;  // zoom (relative)
    if (u & kStdBrightness)
        uPu |= 1u << 0;
    if (u & kStdWhiteBalance)
        uPu |= 1u << 6 | 1u << 12;  // temperature, temperature auto
    d.insert(d.end(), {18, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x03,
                       static_cast<uint8_t>(uCt), static_cast<uint8_t>(uCt >> 8), static_cast<uint8_t>(uCt >> 16)});
    d.insert(d.end(), {12, 0x24, 0x05, 0x02, 0x01, 0, 0, 0x02, static_cast<uint8_t>(uPu),
                       static_cast<uint8_t>(uPu >> 8), 0x00, 0x00});
    // The picture path runs from terminal 1 through unit 2 and, if there is one, the extension
    // unit. The output terminal names the last of them as its source, so it needs to know which
    // one that was.
    uint8_t nLastUnit = 2;
    if (nXu != 0)
    {
        uint16_t nControls = 0;
        // Selectors 2 and 4 set bits 1 and 3 and give 0x000A. The bit map is two bytes wide, so a
        // selector outside 1 to 16 gets no bit.
        for (int nSelector : m_config.vecSelectors)
            if (nSelector >= 1 && nSelector <= 16)
                nControls |= static_cast<uint16_t>(1u << (nSelector - 1));
        d.insert(d.end(), {27, 0x24, 0x06, nXu});
        d.insert(d.end(), kVendorGuid, kVendorGuid + 16);
        d.push_back(static_cast<uint8_t>(m_config.vecSelectors.size()));
        d.insert(d.end(), {0x01, 0x02, 0x02});
        Le16(&d, nControls);
        d.push_back(0x00);
        nLastUnit = nXu;
    }
    d.insert(d.end(), {9, 0x24, 0x03, nOutputId, 0x01, 0x01, 0x00, nLastUnit, 0x00});
    SetLe16(&d, nHeader + 5, static_cast<uint32_t>(d.size() - nHeader));
    d.insert(d.end(), {7, 0x05, 0x83, 0x03, 0x10, 0x00, 0x06});
    d.insert(d.end(), {5, 0x25, 0x03, 0x10, 0x00});

    // Video streaming interface 1 with a bulk endpoint.
    d.insert(d.end(), {9, 0x04, 0x01, 0x00, 0x01, 0x0E, 0x02, 0x00, 0x00});
    const size_t nInput = d.size();
    const uint8_t nFormats = static_cast<uint8_t>(m_vecFormats.size());
    // The header ends with one control byte for each format, appended by the loop below, so two
    // formats make it 15 bytes long.
    d.insert(d.end(), {static_cast<uint8_t>(13 + nFormats), 0x24, 0x01, nFormats, 0, 0, 0x81, 0x00, nOutputId,
                       0x00, 0x00, 0x00, 0x01});
    for (uint8_t i = 0; i < nFormats; ++i)
        d.push_back(0x00);
    uint8_t nFormatIndex = 0;
    for (const FormatDesc& format : m_vecFormats)
    {
        // Descriptors count formats and frames from 1, while m_nFormat, m_nFrame and nDefaultFrame
        // count from 0; hence the increment before use and the + 1 on the default frame.
        ++nFormatIndex;
        const uint8_t nFrames = static_cast<uint8_t>(format.vecFrames.size());
        const uint8_t nDefault = static_cast<uint8_t>(format.nDefaultFrame + 1);
        const bool bMjpeg = format.uFourcc == V4L2_PIX_FMT_MJPEG;
        if (bMjpeg)
        {
            d.insert(d.end(), {11, 0x24, 0x06, nFormatIndex, nFrames, 0x01, nDefault, 0, 0, 0, 0});
        }
        else
        {
            d.insert(d.end(), {27, 0x24, 0x04, nFormatIndex, nFrames});
            d.insert(d.end(), kYuy2Guid, kYuy2Guid + 16);
            d.insert(d.end(), {16, nDefault, 0, 0, 0, 0});
        }
        uint8_t nFrameIndex = 0;
        for (const FrameDesc& frame : format.vecFrames)
        {
            ++nFrameIndex;
            const uint8_t nIntervals = static_cast<uint8_t>(frame.vecIntervals.size());
            // Two bytes a pixel is the exact size for YUYV. MJPEG uses the same figure as room for
            // one compressed picture, and GetFormat and ReqBufs calculate with it as well.
            const uint32_t nBytes = static_cast<uint32_t>(frame.nWidth * frame.nHeight * 2);
            // 26 fixed bytes and four for each interval, so two intervals give 34. Both kinds of
            // format share this layout and differ in the subtype byte only.
            d.insert(d.end(), {static_cast<uint8_t>(26 + 4 * nIntervals), 0x24,
                               static_cast<uint8_t>(bMjpeg ? 0x07 : 0x05), nFrameIndex, 0x00});
            Le16(&d, static_cast<uint32_t>(frame.nWidth));
            Le16(&d, static_cast<uint32_t>(frame.nHeight));
            const uint32_t nRate = 10000000u / frame.vecIntervals[0];
            // The lowest bit rate belongs to the longest interval, the highest to the shortest.
            // For 640x480 with 333333 and 666666 that is 614400 * 8 * 15 and 614400 * 8 * 30.
            Le32(&d, nBytes * 8 * (10000000u / frame.vecIntervals.back()));
            Le32(&d, nBytes * 8 * nRate);
            Le32(&d, nBytes);
            Le32(&d, frame.vecIntervals[0]);
            d.push_back(nIntervals);
            for (uint32_t nInterval : frame.vecIntervals)
                Le32(&d, nInterval);
        }
        d.insert(d.end(), {6, 0x24, 0x0D, 0x01, 0x01, 0x04});
    }
    // Covers the input header and the descriptors of all formats; the bulk endpoint that follows
    // is not part of it.
    SetLe16(&d, nInput + 4, static_cast<uint32_t>(d.size() - nInput));
    d.insert(d.end(), {7, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00});
    // Has to stay the last step, since everything appended after the configuration header counts
    // into this length.
    SetLe16(&d, nConfig + 2, static_cast<uint32_t>(d.size() - nConfig));
}

// The list holds weak references and does not keep a file alive. The levels are updated at once
// because a file on a camera that is not streaming already counts as readable.
void Camera::AddHandle(const HandleRef& pHandle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecHandles.push_back(pHandle);
    UpdateLevels();
}

// A file without the privilege is only taken off the list, and the stream of another file goes on
// undisturbed.
void Camera::CloseHandle(const HandleRef& pHandle)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (HasPrivileges(pHandle))
    {
        // The streaming file goes: its queue is released with it.
        StopThread(lock);
        m_bStreaming = false;
        // Both queues hold indexes into m_vecBuffers and would point at nothing once FreeBuffers
        // has emptied it.
        m_queQueued.clear();
        m_queDone.clear();
        FreeBuffers();
        DismissPrivileges(pHandle);
        UpdateLevels();
    }
    m_vecHandles.erase(std::remove_if(m_vecHandles.begin(), m_vecHandles.end(),
                                      [&](const std::weak_ptr<Handle>& p) {
                                          // Entries whose file no longer exists are swept out
                                          // along with the one being closed.
                                          HandleRef pLive = p.lock();
                                          return !pLive || pLive == pHandle;
                                      }),
                       m_vecHandles.end());
}

void Camera::Unplug()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bGone)
        return;
    // Set before StopThread, which lets go of the mutex while it joins: a call that gets in during
    // that time already finds the camera gone.
    m_bGone = true;
    StopThread(lock);
    // The locks are given back now rather than at close, so a program that keeps its dead file
    // open does not hold the lock file any longer.
    for (const std::weak_ptr<Handle>& p : m_vecHandles)
        if (HandleRef pHandle = p.lock())
            DismissPrivileges(pHandle);
    UpdateLevels();
    // Wakes a DqBuf that is still waiting for a picture; it sees m_bGone and returns ENODEV.
    m_cv.notify_all();
}

// Brings the readable state of each file's descriptor in line with what PollEvents would report.
// Call it with m_mutex held after a change to m_bGone, m_bStreaming or m_queDone; otherwise a
// program waiting on the descriptor sleeps on or wakes for nothing.
void Camera::UpdateLevels()
{
    for (const std::weak_ptr<Handle>& p : m_vecHandles)
    {
        HandleRef pHandle = p.lock();
        if (!pHandle)
            continue;
        // Readable whenever poll would report something for POLLIN.
        const bool bLevel = m_bGone || pHandle->bMeta || !m_bStreaming || !m_queDone.empty();
        // Only a change touches the descriptor. The value written when the level rises is read
        // back when it falls, so values do not pile up while pictures keep arriving.
        if (bLevel == pHandle->bLevel)
            continue;
        uint64_t nValue = 1;
        if (bLevel)
            Real().write(pHandle->nFd, &nValue, sizeof(nValue));
        else
            Real().read(pHandle->nFd, &nValue, sizeof(nValue));
        pHandle->bLevel = bLevel;
    }
}

// Follows the same conditions as UpdateLevels, so a change to one needs the same change in the
// other. A metadata file, or any file while the camera is not streaming, gets POLLERR if it asks
// for input, and a wait for input therefore ends at once.
short Camera::PollEvents(const HandleRef& pHandle, short nEvents)
{
    // After an unplug the V4L2 core answers for the driver.
    if (m_bGone)
        return static_cast<short>((POLLERR | POLLHUP | POLLPRI) & (nEvents | POLLERR | POLLHUP));
    if (!(nEvents & (POLLIN | POLLRDNORM)))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pHandle->bMeta || !m_bStreaming)
        return POLLERR;
    return m_queDone.empty() ? 0 : static_cast<short>(POLLIN | POLLRDNORM);
}

// The first successful call keeps the lock file open in nLockFd, and later calls by the same file
// return 0 at once. The claim lasts until REQBUFS with count 0, CloseHandle or Unplug, even if the
// request that took it fails afterwards.
int Camera::AcquirePrivileges(const HandleRef& pHandle)
{
    if (pHandle->nLockFd >= 0)
        return 0;
    // One file of the camera streams at a time, across processes too.
    const std::string strLock = m_strDir + "/.lock-" + m_config.strUsb + (pHandle->bMeta ? "-meta" : "");
    const int nFd = Real().open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (nFd < 0)
        return -EBUSY;
    // flock belongs to the open file description, so two files within one process exclude each
    // other just as two processes do. LOCK_NB turns a lock held elsewhere into EBUSY; waiting here
    // would block the whole camera, as m_mutex is held.
    if (flock(nFd, LOCK_EX | LOCK_NB) != 0)
    {
        Real().close(nFd);
        return -EBUSY;
    }
    pHandle->nLockFd = nFd;
    return 0;
}

void Camera::DismissPrivileges(const HandleRef& pHandle)
{
    if (pHandle->nLockFd >= 0)
    {
        // The explicit unlock frees the lock even if a forked child still has a copy of the
        // descriptor, which closing alone would not do.
        flock(pHandle->nLockFd, LOCK_UN);
        Real().close(pHandle->nLockFd);
        pHandle->nLockFd = -1;
    }
}

// Must not run while the picture thread lives, because that thread writes through pData without
// holding the mutex. Callers stop the thread first or refuse while the camera streams.
void Camera::FreeBuffers()
{
    // Mappings the program still holds stay valid until it unmaps them.
    for (Buffer& buffer : m_vecBuffers)
    {
        if (buffer.pData)
            Real().munmap(buffer.pData, buffer.nMapLength);
        if (buffer.nMemFd >= 0)
            Real().close(buffer.nMemFd);
    }
    m_vecBuffers.clear();
}

// Ends FrameLoop and joins its thread; without a running thread it does nothing. The caller's lock
// is released during the join, since the thread needs m_mutex to leave its wait. What the caller
// read before may therefore have changed, which is why StreamOff looks at m_bGone again.
void Camera::StopThread(std::unique_lock<std::mutex>& lock)
{
    if (!m_thread.joinable())
        return;
    m_bStop = true;
    m_cv.notify_all();
    // Moved out while the lock is still held, so whoever gets in during the join finds m_thread
    // empty and does not join it a second time.
    std::thread thread = std::move(m_thread);
    lock.unlock();
    thread.join();
    lock.lock();
    // Reset for the next StreamOn, whose FrameLoop would otherwise end before its first picture.
    m_bStop = false;
}

// Body of the thread that lives from StreamOn to StopThread. It holds m_mutex except while waiting
// and while drawing, and moves at most one buffer from m_queQueued to m_queDone in each interval.
void Camera::FrameLoop()
{
    using namespace std::chrono;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto tpNext = steady_clock::now();
    while (!m_bStop)
    {
        // Counting on from the last deadline, not from the present time, keeps the drawing time
        // from stretching the rhythm. The units are 100 ns, so 333333 / 10 gives 33333
        // microseconds.
        tpNext += microseconds(m_nInterval / 10);
        const auto tpNow = steady_clock::now();
        if (tpNow > tpNext + milliseconds(500))
            tpNext = tpNow;  // fell far behind: start the rhythm again
        // The predicate lets only StopThread end the wait early; any other wakeup goes back to
        // sleep until the deadline.
        m_cv.wait_until(lock, tpNext, [this] { return m_bStop; });
        if (m_bStop)
            break;
        // Counted even if no buffer is queued, so the program can see a dropped picture as a gap
        // in the sequence numbers.
        const uint32_t nSequence = m_nSequence++;
        if (m_queQueued.empty())
            continue;  // no buffer: the picture is dropped
        const uint32_t nIndex = m_queQueued.front();
        m_queQueued.pop_front();
        Buffer& buffer = m_vecBuffers[nIndex];
        const FormatDesc& format = m_vecFormats[static_cast<size_t>(m_nFormat)];
        // This reference stays good while the lock is open below: the format table is not changed
        // after construction, and SetFormat refuses a new choice while buffers exist.
        const FrameDesc& frame = format.vecFrames[static_cast<size_t>(m_nFrame)];
        const uint32_t uFourcc = format.uFourcc;
        uint8_t* pData = buffer.pData;
        const size_t nLength = buffer.nLength;
        // The buffer belongs to the driver until it is done; buffers are not
        // freed while streaming, and stopping waits for this thread.
        lock.unlock();
        const size_t nUsed = m_pictures.Make(uFourcc, frame.nWidth, frame.nHeight, nSequence, pData, nLength);
        struct timespec ts;
        // The monotonic clock is the one that FillBuffer announces with
        // V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC.
        clock_gettime(CLOCK_MONOTONIC, &ts);
        lock.lock();
        buffer.nBytesUsed = static_cast<uint32_t>(nUsed);
        buffer.nSequence = nSequence;
        buffer.tvTimestamp.tv_sec = ts.tv_sec;
        buffer.tvTimestamp.tv_usec = ts.tv_nsec / 1000;
        buffer.eState = Buffer::State::Done;
        // The index has to be in the queue before UpdateLevels looks at it and before the
        // notification wakes a waiting DqBuf.
        m_queDone.push_back(nIndex);
        UpdateLevels();
        m_cv.notify_all();
    }
}

// Maps one buffer into the program. The offset is not a position but the key that FillBuffer hands
// out: 65536 >> 15 selects buffer 2. On failure the result is MAP_FAILED and the errno value goes
// to pnErrno, which success leaves untouched.
void* Camera::Mmap(const HandleRef& pHandle, size_t nLength, int nProt, int nFlags, off_t nOffset, int* pnErrno)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bGone)
    {
        *pnErrno = ENODEV;
        return MAP_FAILED;
    }
    const uint64_t nIndex = static_cast<uint64_t>(nOffset) >> kOffsetShift;
    // The range test on nIndex has to come before the length test, which uses it to look into
    // m_vecBuffers. The low 15 bits must be zero, so 65537 is not taken for buffer 2. A length up
    // to the page-rounded nMapLength is accepted.
    if (pHandle->bMeta || nOffset < 0 || (static_cast<uint64_t>(nOffset) & ((1u << kOffsetShift) - 1)) != 0 ||
        nIndex >= m_vecBuffers.size() || !(nFlags & MAP_SHARED) || !(nProt & PROT_READ) || nLength == 0 ||
        nLength > m_vecBuffers[nIndex].nMapLength)
    {
        *pnErrno = EINVAL;
        return MAP_FAILED;
    }
    Buffer& buffer = m_vecBuffers[nIndex];
    // MAP_FIXED is masked out because no address is passed on; with nullptr it would demand
    // address 0. The file offset is 0, as each buffer has a memory file of its own.
    void* pMap = Real().mmap(nullptr, nLength, nProt, nFlags & ~MAP_FIXED, buffer.nMemFd, 0);
    if (pMap == MAP_FAILED)
    {
        *pnErrno = errno;
        return MAP_FAILED;
    }
    // The counter is shared with the registered mapping, so it outlives the buffer if FreeBuffers
    // runs first. While it is above zero, FillBuffer reports the buffer as mapped.
    ++*buffer.pMappings;
    RegisterMapping(pMap, buffer.pMappings);
    return pMap;
}

// The first switch holds what both nodes can be asked; after it the metadata node is turned away,
// and the second switch serves the capture node alone. Handlers run with m_mutex held. DqBuf and
// StreamOff are given the lock as well, because they have to release it while they wait.
int Camera::Ioctl(const HandleRef& pHandle, unsigned long uRequest, void* pArg)
{
    if (m_bGone)
        return -ENODEV;
    // The request number carries the size of its argument. A request that has one fails here on a
    // null pointer, so the handlers use pArg without a check of their own.
    if (!pArg && _IOC_SIZE(uRequest) > 0)
        return -EFAULT;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Asked again under the lock, as Unplug may have run while this call was waiting for it.
    if (m_bGone)
        return -ENODEV;
    switch (uRequest)
    {
    case VIDIOC_QUERYCAP: return QueryCap(pHandle, pArg);
    case VIDIOC_ENUM_FMT: return EnumFmt(pHandle, pArg);
    case VIDIOC_G_FMT: return GetFormat(pHandle, pArg);
    case VIDIOC_S_FMT: return SetFormat(pHandle, pArg);
    case VIDIOC_TRY_FMT:
    {
        if (pHandle->bMeta)
            return GetFormat(pHandle, pArg);
        int nFormat, nFrame;
        const int nResult = TryFormat(pArg, &nFormat, &nFrame);
        if (nResult != 0)
            return nResult;
        // GetFormat describes the current choice, so the tried one is put in place for that single
        // call and taken back. The mutex keeps other threads from seeing it, and interval, buffers
        // and privilege stay as they were.
        const int nOldFormat = m_nFormat, nOldFrame = m_nFrame;
        m_nFormat = nFormat;
        m_nFrame = nFrame;
        GetFormat(pHandle, pArg);
        m_nFormat = nOldFormat;
        m_nFrame = nOldFrame;
        return 0;
    }
    case VIDIOC_G_PRIORITY: *static_cast<uint32_t*>(pArg) = V4L2_PRIORITY_DEFAULT; return 0;
    case VIDIOC_S_PRIORITY: return *static_cast<uint32_t*>(pArg) <= V4L2_PRIORITY_RECORD ? 0 : -EINVAL;
    case VIDIOC_LOG_STATUS: return 0;
    case VIDIOC_SUBSCRIBE_EVENT: return -EINVAL;  // control events are not offered
    case VIDIOC_UNSUBSCRIBE_EVENT: return 0;
    case VIDIOC_DQEVENT: return -ENOENT;
    default: break;
    }
    if (pHandle->bMeta)
    {
        // The metadata node does not stream here; its formats answer above.
        switch (uRequest)
        {
        case VIDIOC_REQBUFS:
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF:
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: return -EINVAL;
        default: return -ENOTTY;
        }
    }
    switch (uRequest)
    {
    case VIDIOC_ENUM_FRAMESIZES:
    {
        auto* p = static_cast<v4l2_frmsizeenum*>(pArg);
        for (const FormatDesc& format : m_vecFormats)
        {
            if (format.uFourcc != p->pixel_format)
                continue;
            // Programs count the index up from 0 until EINVAL ends the list.
            if (p->index >= format.vecFrames.size())
                return -EINVAL;
            p->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            p->discrete.width = static_cast<uint32_t>(format.vecFrames[p->index].nWidth);
            p->discrete.height = static_cast<uint32_t>(format.vecFrames[p->index].nHeight);
            std::memset(p->reserved, 0, sizeof(p->reserved));
            return 0;
        }
        return -EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS:
    {
        auto* p = static_cast<v4l2_frmivalenum*>(pArg);
        for (const FormatDesc& format : m_vecFormats)
        {
            if (format.uFourcc != p->pixel_format)
                continue;
            for (const FrameDesc& frame : format.vecFrames)
            {
                // Here the size must match a listed frame exactly; only S_FMT and TRY_FMT look for
                // the nearest one.
                if (static_cast<uint32_t>(frame.nWidth) != p->width ||
                    static_cast<uint32_t>(frame.nHeight) != p->height)
                    continue;
                if (p->index >= frame.vecIntervals.size())
                    return -EINVAL;
                p->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                // Units of 100 ns over 10000000 give seconds for each picture: 333333 / 10000000
                // is about 1/30.
                p->discrete.numerator = frame.vecIntervals[p->index];
                p->discrete.denominator = 10000000;
                std::memset(p->reserved, 0, sizeof(p->reserved));
                return 0;
            }
        }
        return -EINVAL;
    }
    case VIDIOC_G_PARM: return GetParm(pArg);
    case VIDIOC_S_PARM: return SetParm(pHandle, pArg, lock);
    case VIDIOC_ENUMINPUT:
    {
        auto* p = static_cast<v4l2_input*>(pArg);
        if (p->index != 0)
            return -EINVAL;
        const uint32_t nIndex = p->index;
        std::memset(p, 0, sizeof(*p));
        p->index = nIndex;
        std::strncpy(reinterpret_cast<char*>(p->name), "Camera 1", sizeof(p->name) - 1);
        p->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT: *static_cast<int*>(pArg) = 0; return 0;
    case VIDIOC_S_INPUT:
    {
        // Choosing the only input already claims the camera, so this gives EBUSY while another
        // file holds the privilege.
        const int nResult = AcquirePrivileges(pHandle);
        if (nResult != 0)
            return nResult;
        return *static_cast<int*>(pArg) == 0 ? 0 : -EINVAL;
    }
    case VIDIOC_G_SELECTION:
    {
        auto* p = static_cast<v4l2_selection*>(pArg);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        switch (p->target)
        {
        // Only the limits and defaults can be asked for, and each of them is the full current
        // frame. The adjustable crop and compose rectangles end in EINVAL.
        case V4L2_SEL_TGT_CROP_DEFAULT:
        case V4L2_SEL_TGT_CROP_BOUNDS:
        case V4L2_SEL_TGT_COMPOSE_DEFAULT:
        case V4L2_SEL_TGT_COMPOSE_BOUNDS: break;
        default: return -EINVAL;
        }
        const FrameDesc& frame = m_vecFormats[static_cast<size_t>(m_nFormat)].vecFrames[static_cast<size_t>(m_nFrame)];
        p->r = {0, 0, static_cast<uint32_t>(frame.nWidth), static_cast<uint32_t>(frame.nHeight)};
        return 0;
    }
    case VIDIOC_CROPCAP:
    {
        auto* p = static_cast<v4l2_cropcap*>(pArg);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        const FrameDesc& frame = m_vecFormats[static_cast<size_t>(m_nFormat)].vecFrames[static_cast<size_t>(m_nFrame)];
        p->bounds = {0, 0, static_cast<uint32_t>(frame.nWidth), static_cast<uint32_t>(frame.nHeight)};
        p->defrect = p->bounds;
        p->pixelaspect = {1, 1};
        return 0;
    }
    case VIDIOC_QUERYMENU: return QueryMenu(pArg);
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERY_EXT_CTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS: return StdIoctl(uRequest, pArg);
    case VIDIOC_REQBUFS: return ReqBufs(pHandle, pArg);
    case VIDIOC_QUERYBUF: return QueryBuf(pHandle, pArg);
    case VIDIOC_QBUF: return QBuf(pHandle, pArg);
    case VIDIOC_DQBUF: return DqBuf(pHandle, pArg, lock);
    case VIDIOC_STREAMON: return StreamOn(pHandle, pArg, lock);
    case VIDIOC_STREAMOFF: return StreamOff(pHandle, pArg, lock);
    case UVCIOC_CTRL_QUERY: return XuQuery(pArg);
    default: return -ENOTTY;
    }
}

// The struct is zeroed and strncpy stops one byte short, so a long name is cut but still ends in a
// zero. Both nodes report the same card and bus text and differ in device_caps.
int Camera::QueryCap(const HandleRef& pHandle, void* pArg)
{
    auto* p = static_cast<v4l2_capability*>(pArg);
    std::memset(p, 0, sizeof(*p));
    std::strncpy(reinterpret_cast<char*>(p->driver), "uvcvideo", sizeof(p->driver) - 1);
    std::strncpy(reinterpret_cast<char*>(p->card), m_config.strName.c_str(), sizeof(p->card) - 1);
    std::strncpy(reinterpret_cast<char*>(p->bus_info), BusInfo().c_str(), sizeof(p->bus_info) - 1);
    p->version = KernelVersion();
    // The whole device's abilities, and those of this node.
    p->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_STREAMING | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                      V4L2_CAP_EXT_PIX_FORMAT;
    p->device_caps = (pHandle->bMeta ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING |
                     V4L2_CAP_EXT_PIX_FORMAT;
    return 0;
}

int Camera::EnumFmt(const HandleRef& pHandle, void* pArg)
{
    auto* p = static_cast<v4l2_fmtdesc*>(pArg);
    // Index and type are the caller's question and part of the answer too, so they are saved
    // before memset wipes the struct.
    const uint32_t nIndex = p->index;
    const uint32_t nType = p->type;
    if (pHandle->bMeta)
    {
        if (nType != V4L2_BUF_TYPE_META_CAPTURE || nIndex != 0)
            return -EINVAL;
        std::memset(p, 0, sizeof(*p));
        p->index = nIndex;
        p->type = nType;
        p->pixelformat = V4L2_META_FMT_UVC;
        std::strncpy(reinterpret_cast<char*>(p->description), "UVC Payload Header Metadata",
                     sizeof(p->description) - 1);
        return 0;
    }
    if (nType != V4L2_BUF_TYPE_VIDEO_CAPTURE || nIndex >= m_vecFormats.size())
        return -EINVAL;
    std::memset(p, 0, sizeof(*p));
    p->index = nIndex;
    p->type = nType;
    const FormatDesc& format = m_vecFormats[nIndex];
    p->pixelformat = format.uFourcc;
    const bool bMjpeg = format.uFourcc == V4L2_PIX_FMT_MJPEG;
    p->flags = bMjpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
    std::strncpy(reinterpret_cast<char*>(p->description), bMjpeg ? "Motion-JPEG" : "YUYV 4:2:2",
                 sizeof(p->description) - 1);
    return 0;
}

// Finds the table positions for a request without changing the camera or the request. It fails
// only for a wrong buffer type or a camera without formats; any size gets some frame, so the
// program has to read back what it received.
int Camera::TryFormat(void* pArg, int* pnFormat, int* pnFrame)
{
    auto* p = static_cast<v4l2_format*>(pArg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || m_vecFormats.empty())
        return -EINVAL;
    // An unknown pixel format gets the default one.
    int nFormat = 0;
    for (size_t i = 0; i < m_vecFormats.size(); ++i)
        if (m_vecFormats[i].uFourcc == p->fmt.pix.pixelformat)
            nFormat = static_cast<int>(i);
    const FormatDesc& format = m_vecFormats[static_cast<size_t>(nFormat)];
    unsigned nBest = UINT_MAX;
    int nFrame = 0;
    for (size_t i = 0; i < format.vecFrames.size(); ++i)
    {
        const unsigned d = SizeDistance(static_cast<unsigned>(format.vecFrames[i].nWidth),
                                        static_cast<unsigned>(format.vecFrames[i].nHeight), p->fmt.pix.width,
                                        p->fmt.pix.height);
        // The strict comparison keeps the earlier of two equally near frames. For a request of 0x0
        // the distance is the frame's own area, so the smallest frame wins.
        if (d < nBest)
        {
            nBest = d;
            nFrame = static_cast<int>(i);
        }
    }
    *pnFormat = nFormat;
    *pnFrame = nFrame;
    return 0;
}

// Answers from m_nFormat and m_nFrame and clears the whole fmt union first, so nothing of the
// request survives in fields that are not set here.
int Camera::GetFormat(const HandleRef& pHandle, void* pArg)
{
    auto* p = static_cast<v4l2_format*>(pArg);
    if (pHandle->bMeta)
    {
        if (p->type != V4L2_BUF_TYPE_META_CAPTURE)
            return -EINVAL;
        std::memset(&p->fmt, 0, sizeof(p->fmt));
        p->fmt.meta.dataformat = V4L2_META_FMT_UVC;
        p->fmt.meta.buffersize = kMetaBufferSize;
        return 0;
    }
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    const FormatDesc& format = m_vecFormats[static_cast<size_t>(m_nFormat)];
    const FrameDesc& frame = format.vecFrames[static_cast<size_t>(m_nFrame)];
    std::memset(&p->fmt, 0, sizeof(p->fmt));
    p->fmt.pix.width = static_cast<uint32_t>(frame.nWidth);
    p->fmt.pix.height = static_cast<uint32_t>(frame.nHeight);
    p->fmt.pix.pixelformat = format.uFourcc;
    p->fmt.pix.field = V4L2_FIELD_NONE;
    // 640 pixels of YUYV at 16 bits make 1280 bytes a line. MJPEG has 0 bits in the table and so
    // reports 0, since compressed pictures have no fixed line length.
    p->fmt.pix.bytesperline = static_cast<uint32_t>(format.nBitsPerPixel * frame.nWidth / 8);
    p->fmt.pix.sizeimage = static_cast<uint32_t>(frame.nWidth * frame.nHeight * 2);
    p->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    p->fmt.pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    p->fmt.pix.xfer_func = V4L2_XFER_FUNC_SRGB;
    p->fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
    return 0;
}

int Camera::SetFormat(const HandleRef& pHandle, void* pArg)
{
    if (pHandle->bMeta)
        return GetFormat(pHandle, pArg);
    auto* p = static_cast<v4l2_format*>(pArg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    // Claimed before the request is examined further, so a file that is kept out gets EBUSY
    // whatever size it asks for.
    int nResult = AcquirePrivileges(pHandle);
    if (nResult != 0)
        return nResult;
    int nFormat, nFrame;
    nResult = TryFormat(pArg, &nFormat, &nFrame);
    if (nResult != 0)
        return nResult;
    // Buffers are sized for the frame that was current when they were made. The program must give
    // them back with REQBUFS and count 0 before it can choose another format.
    if (!m_vecBuffers.empty())
        return -EBUSY;
    m_nFormat = nFormat;
    m_nFrame = nFrame;
    const FrameDesc& frame = m_vecFormats[static_cast<size_t>(nFormat)].vecFrames[static_cast<size_t>(nFrame)];
    // The frame's default rate.
    m_nInterval = frame.vecIntervals[0];
    GetFormat(pHandle, pArg);
    WriteLog("s_fmt video" + std::to_string(m_nVideo) + " " + FourccText(p->fmt.pix.pixelformat) + " " +
             std::to_string(p->fmt.pix.width) + "x" + std::to_string(p->fmt.pix.height));
    return 0;
}

int Camera::GetParm(void* pArg)
{
    auto* p = static_cast<v4l2_streamparm*>(pArg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    std::memset(&p->parm, 0, sizeof(p->parm));
    p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    p->parm.capture.timeperframe.numerator = m_nInterval;
    p->parm.capture.timeperframe.denominator = 10000000;
    return 0;
}

// Picks the nearest interval the current frame offers and reports it back through GetParm.
// Refusing while streaming keeps m_nInterval constant for the whole run of FrameLoop.
int Camera::SetParm(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>&)
{
    auto* p = static_cast<v4l2_streamparm*>(pArg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    const int nResult = AcquirePrivileges(pHandle);
    if (nResult != 0)
        return nResult;
    if (m_bStreaming)
        return -EBUSY;
    const v4l2_fract fract = p->parm.capture.timeperframe;
    uint64_t nWanted = 0;
    // 1/25 of a second becomes 400000 units. The product is formed in 64 bits, as a numerator of
    // 430 would already overflow 32. A zero in either part leaves nWanted at 0, which selects the
    // shortest interval.
    if (fract.numerator != 0 && fract.denominator != 0)
        nWanted = static_cast<uint64_t>(fract.numerator) * 10000000u / fract.denominator;
    const FrameDesc& frame = m_vecFormats[static_cast<size_t>(m_nFormat)].vecFrames[static_cast<size_t>(m_nFrame)];
    uint32_t nBest = frame.vecIntervals[0];
    for (uint32_t nInterval : frame.vecIntervals)
    {
        // The smaller value is taken from the larger, since an unsigned difference below zero
        // would wrap. For 400000, 333333 is 66667 away and 666666 is 266666 away, so the first is
        // chosen.
        const uint64_t dNew = nInterval > nWanted ? nInterval - nWanted : nWanted - nInterval;
        const uint64_t dBest = nBest > nWanted ? nBest - nWanted : nWanted - nBest;
        if (dNew < dBest)
            nBest = nInterval;
    }
    m_nInterval = nBest;
    return GetParm(pArg);
}

// Replaces the whole set: the old buffers go first, and a count of 0 ends there and gives the
// privilege back. The count returned can be lower than the one asked for, through kMaxBuffers or a
// failed allocation, and the program has to go by it.
int Camera::ReqBufs(const HandleRef& pHandle, void* pArg)
{
    auto* p = static_cast<v4l2_requestbuffers*>(pArg);
    int nResult = AcquirePrivileges(pHandle);
    if (nResult != 0)
        return nResult;
    p->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    // Only memory mapping is offered here (the driver also takes user pointers).
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || p->memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    if (m_bStreaming)
        return -EBUSY;
    m_queQueued.clear();
    m_queDone.clear();
    FreeBuffers();
    std::memset(p->reserved, 0, sizeof(p->reserved));
    p->flags = 0;
    if (p->count == 0)
    {
        DismissPrivileges(pHandle);
        UpdateLevels();
        return 0;
    }
    const uint32_t nCount = std::min(p->count, kMaxBuffers);
    const FrameDesc& frame = m_vecFormats[static_cast<size_t>(m_nFormat)].vecFrames[static_cast<size_t>(m_nFrame)];
    const size_t nLength = static_cast<size_t>(frame.nWidth) * static_cast<size_t>(frame.nHeight) * 2;
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Mappings consist of whole pages. 320x240 needs 153600 bytes and, with pages of 4096, gets 38
    // of them or 155648 bytes.
    const size_t nMapLength = (nLength + nPage - 1) / nPage * nPage;
    for (uint32_t i = 0; i < nCount; ++i)
    {
        Buffer buffer;
        // A memory file can be mapped more than once: here for the picture thread and in Mmap for
        // the program, so both work on the same bytes without a copy.
        buffer.nMemFd = memfd_create("uvc-buffer", MFD_CLOEXEC);
        if (buffer.nMemFd < 0 || ftruncate(buffer.nMemFd, static_cast<off_t>(nMapLength)) != 0)
        {
            if (buffer.nMemFd >= 0)
                Real().close(buffer.nMemFd);
            break;
        }
        void* pMap = Real().mmap(nullptr, nMapLength, PROT_READ | PROT_WRITE, MAP_SHARED, buffer.nMemFd, 0);
        if (pMap == MAP_FAILED)
        {
            Real().close(buffer.nMemFd);
            break;
        }
        buffer.pData = static_cast<uint8_t*>(pMap);
        buffer.nLength = nLength;
        buffer.nMapLength = nMapLength;
        buffer.pMappings = std::make_shared<std::atomic<int>>(0);
        m_vecBuffers.push_back(buffer);
    }
    // A failure in the loop keeps the buffers made until then; only having none at all is an
    // error.
    if (m_vecBuffers.empty())
        return -ENOMEM;
    p->count = static_cast<uint32_t>(m_vecBuffers.size());
    UpdateLevels();
    return 0;
}

// Writes the program's view of a buffer from scratch, for QUERYBUF, QBUF and DQBUF alike. Callers
// check the index and set eState beforehand, because the flags are derived from it.
void Camera::FillBuffer(uint32_t nIndex, void* pArg) const
{
    auto* p = static_cast<v4l2_buffer*>(pArg);
    const Buffer& buffer = m_vecBuffers[nIndex];
    std::memset(p, 0, sizeof(*p));
    p->index = nIndex;
    p->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    p->memory = V4L2_MEMORY_MMAP;
    // The key that Mmap takes back: buffer 2 gets 65536.
    p->m.offset = nIndex << kOffsetShift;
    p->length = static_cast<uint32_t>(buffer.nLength);
    p->field = V4L2_FIELD_NONE;
    p->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (*buffer.pMappings > 0)
        p->flags |= V4L2_BUF_FLAG_MAPPED;
    if (buffer.eState == Buffer::State::Queued)
        p->flags |= V4L2_BUF_FLAG_QUEUED;
    else if (buffer.eState == Buffer::State::Done)
        p->flags |= V4L2_BUF_FLAG_DONE;
    p->bytesused = buffer.nBytesUsed;
    p->sequence = buffer.nSequence;
    p->timestamp = buffer.tvTimestamp;
}

int Camera::QueryBuf(const HandleRef& pHandle, void* pArg)
{
    if (!HasPrivileges(pHandle))
        return -EBUSY;
    auto* p = static_cast<v4l2_buffer*>(pArg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || p->index >= m_vecBuffers.size())
        return -EINVAL;
    FillBuffer(p->index, pArg);
    return 0;
}

// Buffers may be queued before STREAMON. They wait in m_queQueued, and FrameLoop takes the oldest
// first.
int Camera::QBuf(const HandleRef& pHandle, void* pArg)
{
    if (!HasPrivileges(pHandle))
        return -EBUSY;
    auto* p = static_cast<v4l2_buffer*>(pArg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || p->memory != V4L2_MEMORY_MMAP || p->index >= m_vecBuffers.size())
        return -EINVAL;
    Buffer& buffer = m_vecBuffers[p->index];
    // Only a buffer that the program holds can be queued, which keeps an index from standing in
    // the queues twice.
    if (buffer.eState != Buffer::State::Dequeued)
        return -EINVAL;
    buffer.eState = Buffer::State::Queued;
    buffer.nBytesUsed = 0;
    m_queQueued.push_back(p->index);
    FillBuffer(p->index, pArg);
    return 0;
}

// Hands out the oldest finished picture and waits for one if need be. The wait releases m_mutex,
// without which FrameLoop could not deliver anything.
int Camera::DqBuf(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>& lock)
{
    if (!HasPrivileges(pHandle))
        return -EBUSY;
    auto* p = static_cast<v4l2_buffer*>(pArg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || p->memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    // Read from the descriptor on each call, since the program may switch O_NONBLOCK with fcntl
    // between two calls.
    const bool bNonBlocking = (Real().fcntl(pHandle->nFd, F_GETFL) & O_NONBLOCK) != 0;
    // The wait ends through an unplug, a STREAMOFF or a picture, and the tests after the loop tell
    // them apart in that order. A camera that is not streaming skips the wait and gives EINVAL at
    // once.
    while (!m_bGone && m_bStreaming && m_queDone.empty())
    {
        if (bNonBlocking)
            return -EAGAIN;
        m_cv.wait(lock);
    }
    if (m_bGone)
        return -ENODEV;
    if (!m_bStreaming)
        return -EINVAL;
    const uint32_t nIndex = m_queDone.front();
    m_queDone.pop_front();
    // Changed before FillBuffer, so that the flags show the buffer as neither queued nor done.
    m_vecBuffers[nIndex].eState = Buffer::State::Dequeued;
    FillBuffer(nIndex, pArg);
    UpdateLevels();
    return 0;
}

// Buffers must exist but need not be queued; until they are, pictures are counted and dropped. A
// repeated call succeeds without starting a second thread.
int Camera::StreamOn(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>&)
{
    if (!HasPrivileges(pHandle))
        return -EBUSY;
    if (*static_cast<int*>(pArg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    if (m_bStreaming)
        return 0;
    if (m_vecBuffers.empty())
        return -EINVAL;
    m_bStreaming = true;
    m_thread = std::thread(&Camera::FrameLoop, this);
    UpdateLevels();
    WriteLog("streamon video" + std::to_string(m_nVideo));
    return 0;
}

// The thread is stopped before queues and states are touched, as it may be filling a buffer.
// Finished pictures that were not fetched are lost. The call also succeeds when nothing was
// streaming, but then writes no log line.
int Camera::StreamOff(const HandleRef& pHandle, void* pArg, std::unique_lock<std::mutex>& lock)
{
    if (!HasPrivileges(pHandle))
        return -EBUSY;
    if (*static_cast<int*>(pArg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return -EINVAL;
    StopThread(lock);
    if (m_bGone)
        return -ENODEV;
    const bool bWasStreaming = m_bStreaming;
    m_bStreaming = false;
    m_queQueued.clear();
    m_queDone.clear();
    // All buffers return to the program, so each has to be queued again before it can receive a
    // picture.
    for (Buffer& buffer : m_vecBuffers)
        buffer.eState = Buffer::State::Dequeued;
    UpdateLevels();
    m_cv.notify_all();
    if (bWasStreaming)
        WriteLog("streamoff video" + std::to_string(m_nVideo));
    return 0;
}

// Each path ends in finish, so refused queries are logged too. The checks run in a fixed order
// (unit, selector, query code, size, data pointer), and the first that fails decides the errno.
int Camera::XuQuery(void* pArg)
{
    auto* p = static_cast<uvc_xu_control_query*>(pArg);
    char szData[64] = "";
    auto finish = [&](int nError) {
        std::string strLine = "xu unit=" + std::to_string(p->unit) + " selector=" + std::to_string(p->selector) +
                              " query=" + QueryName(p->query) + " size=" + std::to_string(p->size);
        if (p->query == UVC_SET_CUR && szData[0])
            strLine += std::string(" data=") + szData;
        WriteLog(strLine + " result=" + ErrnoName(nError));
        return -nError;
    };
    // Formatted before the checks, so that a refused SET_CUR shows its data as well. At most 16
    // bytes are shown; they take 2 + 15 * 3 = 47 characters and fit into szData with the closing
    // zero.
    if (p->query == UVC_SET_CUR && p->data && p->size > 0)
    {
        size_t nPos = 0;
        for (uint16_t i = 0; i < p->size && i < 16; ++i)
            nPos += static_cast<size_t>(
                std::snprintf(szData + nPos, sizeof(szData) - nPos, i ? ",%02x" : "%02x", p->data[i]));
    }
    // The entity must be an extension unit of the chain, the control one
    // that the unit declares (selector n is bit n - 1 of its bmControls).
    if (m_config.nXuUnit == 0 || p->unit != m_config.nXuUnit)
        return finish(ENOENT);
    XuControl* pControl = nullptr;
    for (XuControl& control : m_vecXu)
        if (control.nSelector == p->selector)
            pControl = &control;
    if (!pControl)
        return finish(ENOENT);
    // The control's own length applies to the value queries. GET_LEN and GET_INFO have fixed sizes
    // instead, and a size that differs in either direction is refused.
    uint16_t nSize = pControl->nLength;
    switch (p->query)
    {
    case UVC_GET_CUR:
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_RES:
    case UVC_GET_DEF:
    case UVC_SET_CUR: break;
    case UVC_GET_LEN: nSize = 2; break;
    case UVC_GET_INFO: nSize = 1; break;
    default: return finish(EINVAL);
    }
    if (nSize != p->size)
        return finish(ENOBUFS);
    if (!p->data)
        return finish(EFAULT);
    switch (p->query)
    {
    case UVC_SET_CUR: pControl->vecCur.assign(p->data, p->data + nSize); break;
    case UVC_GET_CUR: std::memcpy(p->data, pControl->vecCur.data(), nSize); break;
    case UVC_GET_MIN:
    case UVC_GET_DEF: std::memset(p->data, 0, nSize); break;
    case UVC_GET_MAX: std::memset(p->data, 0xFF, nSize); break;
    case UVC_GET_RES:
        // The smallest step is 1 as a little-endian number, so the 4-byte control answers 01 00 00
        // 00.
        std::memset(p->data, 0, nSize);
        p->data[0] = 1;
        break;
    case UVC_GET_LEN:
        // The length goes out low byte first: 4 becomes 04 00.
        p->data[0] = static_cast<uint8_t>(pControl->nLength);
        p->data[1] = static_cast<uint8_t>(pControl->nLength >> 8);
        break;
    case UVC_GET_INFO: p->data[0] = UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET; break;
    default: break;
    }
    return finish(0);
}
} // namespace testcam
