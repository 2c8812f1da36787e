/*
 * Presents the machine's V4L2 cameras, and optionally a painted demo camera, as DirectShow-style
 * video input devices. Device lists are built from the capture nodes, with the USB descriptors of
 * each camera parsed into the entities that serve as its property nodes. A real device opens its
 * node on first use and shares that one descriptor between format, control and streaming calls.
 * Start launches a thread that hands compressed pictures to a sink, and Stop ends and joins it
 * before the buffers go away. Control calls translate between DirectShow properties and driver
 * controls, with exposure converted between logarithmic seconds and 100 µs units.
 */
#include "Platform/DirectShowDevices.h"

#include "Platform/DemoCamera.h"
#include "Platform/UvcDescriptors.h"
#include "Platform/V4L2Nodes.h"

#include <QBuffer>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Win32
{
namespace
{
using Platform::Xioctl;

constexpr int kStreamBufferCount = 4;
// The stream loop tests its running flag at least this often while no picture arrives, which
// bounds how long Stop waits if its wake-up write fails.
constexpr int kPollMs = 100;
// Nobody's descriptors are this large; a bigger file is not read.
constexpr size_t kMaxDescriptorBytes = 64 * 1024;

// Puts the code into Data1 and keeps the other GUID fields, so V4L2's Motion-JPEG code 0x47504A4D
// yields MEDIASUBTYPE_MJPG itself. SetSubtype relies on the reverse, reading the code back from
// Data1.
GUID SubtypeOfFourcc(uint32_t uFourcc)
{
    // The media subtypes of video formats are their FOURCC in the common base GUID.
    GUID guid = MEDIASUBTYPE_MJPG;
    guid.Data1 = uFourcc;
    return guid;
}

// Replaces the contents of *pData. An empty file succeeds with no bytes; a file over the limit
// fails and leaves the part read so far, so the data counts only when the result is true.
bool ReadFileBytes(const std::string& strPath, std::vector<uint8_t>* pData)
{
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
        return false;
    pData->clear();
    char arrChunk[4096];
    // The last chunk is usually short, which makes read fail although bytes arrived; gcount
    // rescues them. A file of 5000 bytes comes as 4096, then 904, then a read of 0 that ends the
    // loop.
    while (file.read(arrChunk, sizeof(arrChunk)) || file.gcount() > 0)
    {
        pData->insert(pData->end(), arrChunk, arrChunk + file.gcount());
        if (pData->size() > kMaxDescriptorBytes)
            return false;
    }
    return true;
}

// The descriptors of the USB device a video node belongs to: the node's
// "device" link leads to the video-control interface, whose parent folder
// is the device.
std::vector<UvcEntity> ReadNodeEntities(const std::string& strSysClassDir, const std::string& strNode)
{
    std::vector<UvcEntity> vecEntities;
    Platform::FindInNodeUsbDirs(strSysClassDir, strNode, [&](const std::string& strDir) {
        std::vector<uint8_t> vecData;
        // An unreadable folder leaves the list empty. The device still works as a camera then, but
        // has no nodes, so NodeProperty rejects each node number.
        if (!ReadFileBytes(strDir + "/descriptors", &vecData))
            return false;
        vecEntities = ParseUvcEntities(vecData.data(), vecData.size());
        return true;
    });
    return vecEntities;
}

// One camera node. m_mutex serialises starting, stopping, format changes and property access,
// while the stream thread runs without it and watches the atomic m_bRunning. After a lost device
// the thread has ended but m_bStreaming stays set, so Stop must be called before another Start can
// succeed.
class V4L2VideoInput final : public VideoInputDevice
{
public:
    V4L2VideoInput(std::string strPath, std::u16string strName, std::u16string strDevicePath,
                   std::vector<UvcEntity> vecEntities)
        : m_strPath(std::move(strPath)), m_strName(std::move(strName)), m_strDevicePath(std::move(strDevicePath)),
          m_vecEntities(std::move(vecEntities))
    {
    }
    ~V4L2VideoInput() override
    {
        // Must come before the closes: the stream thread waits on both descriptors, and ending the
        // stream needs the node's.
        Stop();
        if (m_nFd >= 0)
            close(m_nFd);
        if (m_nWakeFd >= 0)
            close(m_nWakeFd);
    }

    bool GetFriendlyName(std::u16string* pName) const override
    {
        *pName = m_strName;
        return true;
    }
    bool GetDevicePath(std::u16string* pPath) const override
    {
        *pPath = m_strDevicePath;
        return !m_strDevicePath.empty();
    }
    // Opening the node is the test itself; the descriptor stays open for the calls that follow.
    bool CanBind() const override { return OpenNode() >= 0; }
    bool HasCapturePin() const override { return true; }

    GUID CurrentSubtype() const override
    {
        v4l2_format fmt;
        if (!GetFormat(&fmt))
            return GUID{};
        return SubtypeOfFourcc(fmt.fmt.pix.pixelformat);
    }

    void CurrentSize(int* pnWidth, int* pnHeight) const override
    {
        v4l2_format fmt;
        const bool bOk = GetFormat(&fmt);
        *pnWidth = bOk ? static_cast<int>(fmt.fmt.pix.width) : 0;
        *pnHeight = bOk ? static_cast<int>(fmt.fmt.pix.height) : 0;
    }

    // Refused while streaming, because the mapped buffers belong to the current format. GetFormat
    // also opens the node, so m_nFd is valid for the calls after it.
    bool SetSubtype(const GUID& subtype) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStreaming)
            return false;
        v4l2_format fmt;
        if (!GetFormat(&fmt))
            return false;
        const uint32_t uFourcc = subtype.Data1;
        // Rebuilding the GUID from its first field and comparing the whole rejects subtypes that
        // don't follow the FOURCC pattern, whatever their Data1 holds.
        if (SubtypeOfFourcc(uFourcc) != subtype || !Platform::V4L2SupportsFormat(m_nFd, uFourcc))
            return false;
        // Same size; the driver keeps the frame interval of the mode.
        fmt.fmt.pix.pixelformat = uFourcc;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // VIDIOC_S_FMT may succeed with a format the driver chose instead, so the returned code is
        // compared as well. The size it returns is not checked.
        return Xioctl(m_nFd, VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == uFourcc;
    }

    // Returns false if already started or if the node, the wake descriptor or the stream can't be
    // set up. Both sinks are called on the stream thread; they must not call Stop, which joins
    // that thread.
    bool Start(SampleSink fnSink, DeviceLostSink fnLost) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStreaming || OpenNode() < 0)
            return false;
        // Created once and kept for later runs. It is non-blocking so that the draining read in
        // Stop returns even when nothing was signalled.
        if (m_nWakeFd < 0)
            m_nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_nWakeFd < 0 || !Platform::StartV4L2Streaming(m_nFd, kStreamBufferCount, &m_vecMaps))
            return false;
        m_bStreaming = true;
        // Set before the thread exists, since the loop tests it first and would otherwise end at
        // once.
        m_bRunning = true;
        m_thread = std::thread(&V4L2VideoInput::StreamLoop, this, std::move(fnSink), std::move(fnLost));
        return true;
    }

    // Does nothing if not started. The mutex stays held during the join, so a sink that calls a
    // method taking m_mutex would block both threads.
    void Stop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bStreaming)
            return;
        // The flag is cleared before the wake-up, so that the woken loop finds it false and
        // doesn't go back to waiting.
        m_bRunning = false;
        const uint64_t nWake = 1;
        if (write(m_nWakeFd, &nWake, sizeof(nWake)) < 0)
        {
            // The loop sees the cleared flag at its next time-out.
        }
        if (m_thread.joinable())
            m_thread.join();
        // Reading resets the eventfd counter. Left over, it would keep the descriptor readable and
        // disturb the waits of the next run.
        uint64_t nDrain = 0;
        if (read(m_nWakeFd, &nDrain, sizeof(nDrain)) < 0)
        {
            // Nothing was signalled.
        }
        // Only after the join: the sink reads directly from these mappings.
        Platform::StopV4L2Streaming(m_nFd, &m_vecMaps);
        m_bStreaming = false;
    }

    // Keeps one entry for each entity in descriptor order, so a position in this list is the node
    // number that NodeProperty expects.
    std::vector<GUID> NodeTypes() const override
    {
        std::vector<GUID> vecTypes;
        for (const UvcEntity& entity : m_vecEntities)
            vecTypes.push_back(NodeTypeOfEntity(entity));
        return vecTypes;
    }

    // Passes a property of an extension unit to the camera as a UVC control query. The property
    // set must equal the unit's own GUID, and the property number becomes the control selector.
    // Other kinds of node report an unknown set.
    HRESULT NodeProperty(const GUID& propSet, ULONG nId, ULONG nFlags, ULONG nNodeId, void* pData,
                         ULONG nDataLength, ULONG* pnBytesReturned) override
    {
        if (nNodeId >= m_vecEntities.size())
            return E_INVALIDARG;
        const UvcEntity& entity = m_vecEntities[nNodeId];
        if (entity.nSubtype != kUvcExtensionUnit || entity.guidExtension != propSet)
            return HRESULT_ERROR_SET_NOT_FOUND;
        // The limits come from the query's fields: the selector has 8 bits and the size 16, so
        // larger numbers would be cut off by the casts below.
        if (nId == 0 || nId > 255 || nDataLength == 0 || nDataLength > 0xFFFF)
            return E_INVALIDARG;
        const bool bSet = (nFlags & KSPROPERTY_TYPE_SET) != 0;
        // Exactly one direction must be given; the two tests are equal when both flags are set or
        // neither is.
        if (bSet == ((nFlags & KSPROPERTY_TYPE_GET) != 0))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (OpenNode() < 0)
            return HRESULT_ERROR_GEN_FAILURE;
        uvc_xu_control_query query;
        std::memset(&query, 0, sizeof(query));
        // The camera knows the unit by the id in its descriptor, not by its position in the node
        // list.
        query.unit = entity.nId;
        query.selector = static_cast<__u8>(nId);
        query.query = bSet ? UVC_SET_CUR : UVC_GET_CUR;
        query.size = static_cast<__u16>(nDataLength);
        query.data = static_cast<__u8*>(pData);
        if (Xioctl(m_nFd, UVCIOC_CTRL_QUERY, &query) < 0)
            return errno == ENOENT || errno == EINVAL ? HRESULT_ERROR_NOT_FOUND : HRESULT_ERROR_GEN_FAILURE;
        if (pnBytesReturned)
            *pnBytesReturned = bSet ? 0 : nDataLength;
        return S_OK;
    }

    // Asks the driver each time and converts its range to DirectShow units. The automatic
    // capability is reported only if the driver has the matching switch.
    HRESULT ControlRange(bool bCamera, LONG nProperty, LONG* pMin, LONG* pMax, LONG* pStep, LONG* pDefault,
                         LONG* pCaps) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const StdProperty* pProperty = FindProperty(bCamera, nProperty);
        v4l2_queryctrl query;
        if (!pProperty || !Query(pProperty->uValueId, &query))
            return E_PROP_ID_UNSUPPORTED;
        v4l2_queryctrl autoQuery;
        const bool bAuto = pProperty->uAutoId && Query(pProperty->uAutoId, &autoQuery);
        // The ends round inwards so that whole steps stay within the driver's range. With 3 to
        // 2047 and a default of 250, the logarithms are about -11.7, -2.3 and -5.3, giving -11, -3
        // and -5. Values below 1 are raised to 1, as zero has no logarithm.
        if (pProperty->bExposure)
        {
            // log2 of seconds, the driver's in 100 µs.
            *pMin = static_cast<LONG>(std::ceil(std::log2(std::max(1, query.minimum) * 1e-4)));
            *pMax = static_cast<LONG>(std::floor(std::log2(std::max(1, query.maximum) * 1e-4)));
            *pStep = 1;
            *pDefault = ExposureToLog(query.default_value);
        }
        else
        {
            *pMin = query.minimum;
            *pMax = query.maximum;
            *pStep = std::max(1, query.step);
            *pDefault = query.default_value;
        }
        *pCaps = CameraControl_Flags_Manual | (bAuto ? CameraControl_Flags_Auto : 0);
        return S_OK;
    }

    // Reads the value and the automatic switch separately. If the switch can't be read, the
    // property is reported as manual rather than failing the call.
    HRESULT ControlGet(bool bCamera, LONG nProperty, LONG* pValue, LONG* pFlags) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const StdProperty* pProperty = FindProperty(bCamera, nProperty);
        v4l2_queryctrl query;
        if (!pProperty || !Query(pProperty->uValueId, &query))
            return E_PROP_ID_UNSUPPORTED;
        v4l2_control control = {pProperty->uValueId, 0};
        if (Xioctl(m_nFd, VIDIOC_G_CTRL, &control) < 0)
            return HRESULT_ERROR_GEN_FAILURE;
        *pValue = pProperty->bExposure ? ExposureToLog(control.value) : control.value;
        bool bAutoOn = false;
        if (pProperty->uAutoId)
        {
            // Exposure's switch is a menu in which V4L2_EXPOSURE_AUTO is 0 and
            // V4L2_EXPOSURE_MANUAL is 1, so the plain test for non-zero would read both the wrong
            // way round.
            v4l2_control autoControl = {pProperty->uAutoId, 0};
            if (Xioctl(m_nFd, VIDIOC_G_CTRL, &autoControl) == 0)
                bAutoOn = pProperty->bExposure ? autoControl.value != V4L2_EXPOSURE_MANUAL : autoControl.value != 0;
        }
        *pFlags = bAutoOn ? CameraControl_Flags_Auto : CameraControl_Flags_Manual;
        return S_OK;
    }

    // In automatic mode nValue is ignored and only the switch is written. In manual mode the
    // switch is turned off, then the value is written; if that second write fails, the property
    // stays in manual mode.
    HRESULT ControlSet(bool bCamera, LONG nProperty, LONG nValue, LONG nFlags) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const StdProperty* pProperty = FindProperty(bCamera, nProperty);
        v4l2_queryctrl query;
        if (!pProperty || !Query(pProperty->uValueId, &query))
            return E_PROP_ID_UNSUPPORTED;
        if (nFlags != CameraControl_Flags_Auto && nFlags != CameraControl_Flags_Manual)
            return E_INVALIDARG;
        v4l2_queryctrl autoQuery;
        const bool bHasAuto = pProperty->uAutoId && Query(pProperty->uAutoId, &autoQuery);
        if (nFlags == CameraControl_Flags_Auto)
        {
            if (!bHasAuto)
                return E_INVALIDARG;
            int32_t nAuto = 1;
            if (pProperty->bExposure)
            {
                // The most automatic mode the camera offers.
                nAuto = -1;
                for (int32_t nMode : {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_SHUTTER_PRIORITY})
                {
                    v4l2_querymenu menu;
                    std::memset(&menu, 0, sizeof(menu));
                    menu.id = pProperty->uAutoId;
                    menu.index = static_cast<uint32_t>(nMode);
                    // The query fails for modes the camera lacks, and the first hit wins. A camera
                    // with only manual and aperture priority gets the latter. The start value is
                    // -1 because 0 is already a valid mode.
                    if (nAuto < 0 && Xioctl(m_nFd, VIDIOC_QUERYMENU, &menu) == 0)
                        nAuto = nMode;
                }
                if (nAuto < 0)
                    return E_INVALIDARG;
            }
            v4l2_control control = {pProperty->uAutoId, nAuto};
            return Xioctl(m_nFd, VIDIOC_S_CTRL, &control) == 0 ? S_OK : HRESULT_ERROR_GEN_FAILURE;
        }
        // A manual value inside the range; the automatic mode goes first.
        LONG nMin = query.minimum, nMax = query.maximum;
        // Must round as ControlRange does, or a value at the end of the reported range would be
        // refused here.
        if (pProperty->bExposure)
        {
            nMin = static_cast<LONG>(std::ceil(std::log2(std::max(1, query.minimum) * 1e-4)));
            nMax = static_cast<LONG>(std::floor(std::log2(std::max(1, query.maximum) * 1e-4)));
        }
        if (nValue < nMin || nValue > nMax)
            return E_INVALIDARG;
        if (bHasAuto)
        {
            v4l2_control control = {pProperty->uAutoId, pProperty->bExposure ? V4L2_EXPOSURE_MANUAL : 0};
            if (Xioctl(m_nFd, VIDIOC_S_CTRL, &control) < 0)
                return HRESULT_ERROR_GEN_FAILURE;
        }
        // Exposure goes back from log2 seconds to 100 µs units: -5 is 0.03125 s, or 312.5 units,
        // rounded to 313. ControlGet turns 313 into -5 again.
        const int32_t nDriverValue =
            pProperty->bExposure
                ? std::min(query.maximum, std::max(query.minimum, static_cast<int32_t>(std::lround(std::exp2(nValue) * 1e4))))
                : nValue;
        v4l2_control control = {pProperty->uValueId, nDriverValue};
        return Xioctl(m_nFd, VIDIOC_S_CTRL, &control) == 0 ? S_OK : HRESULT_ERROR_GEN_FAILURE;
    }

private:
    // The camera terminal's and processing unit's properties, as uvcvideo's
    // controls: the value and its automatic switch.
    struct StdProperty
    {
        // Part of the key, since both property enumerations count from 0: the same number means
        // Pan for the camera and Brightness for the processing unit.
        bool bCamera;
        LONG nProperty;
        uint32_t uValueId;
        uint32_t uAutoId;  // 0: none
        bool bExposure;    // log2 seconds against 100 µs, a menu for its auto mode
    };

    // The table is static, so the returned pointer stays valid. A null result becomes
    // E_PROP_ID_UNSUPPORTED in the callers; a new property needs only a new row if its value
    // converts like the existing ones.
    static const StdProperty* FindProperty(bool bCamera, LONG nProperty)
    {
        static const StdProperty s_arrProperties[] = {
            {true, CameraControl_Zoom, V4L2_CID_ZOOM_ABSOLUTE, 0, false},
            {true, CameraControl_Focus, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, false},
            {true, CameraControl_Exposure, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, true},
            {false, VideoProcAmp_Brightness, V4L2_CID_BRIGHTNESS, 0, false},
            {false, VideoProcAmp_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE,
             false},
        };
        for (const StdProperty& property : s_arrProperties)
            if (property.bCamera == bCamera && property.nProperty == nProperty)
                return &property;
        return nullptr;
    }

    // Rounds to the nearest whole power of two: 156 units are 0.0156 s, whose logarithm is about
    // -6.002, so -6.
    static LONG ExposureToLog(int32_t nValue)
    {
        return static_cast<LONG>(std::lround(std::log2(std::max(1, nValue) * 1e-4)));
    }

    // Under m_mutex.
    bool Query(uint32_t uId, v4l2_queryctrl* pQuery) const
    {
        // Success implies an open node, which is why the control methods use m_nFd afterwards
        // without checking it.
        if (OpenNode() < 0)
            return false;
        std::memset(pQuery, 0, sizeof(*pQuery));
        pQuery->id = uId;
        // A control the driver lists as disabled counts as absent.
        return Xioctl(m_nFd, VIDIOC_QUERYCTRL, pQuery) == 0 && !(pQuery->flags & V4L2_CTRL_FLAG_DISABLED);
    }

    // A failed open leaves -1, so the next call tries again. O_NONBLOCK lets the stream loop's
    // dequeue return instead of hanging when no picture is ready.
    int OpenNode() const
    {
        if (m_nFd < 0)
            m_nFd = open(m_strPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return m_nFd;
    }

    // *pFmt holds a usable format only when this returns true.
    bool GetFormat(v4l2_format* pFmt) const
    {
        if (OpenNode() < 0)
            return false;
        std::memset(pFmt, 0, sizeof(*pFmt));
        pFmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return Xioctl(m_nFd, VIDIOC_G_FMT, pFmt) == 0;
    }

    // Runs on m_thread: waits for a picture, dequeues its buffer, hands the bytes to fnSink and
    // queues the buffer again. It ends when Stop clears m_bRunning or the device is gone; fnLost
    // is called only in the second case.
    void StreamLoop(SampleSink fnSink, DeviceLostSink fnLost)
    {
        bool bLost = false;
        while (m_bRunning && !bLost)
        {
            const Platform::V4L2Wait eWait = Platform::WaitForV4L2Picture(m_nFd, m_nWakeFd, kPollMs);
            if (eWait == Platform::V4L2Wait::Gone)
            {
                bLost = true;
                break;
            }
            // Time-outs and wake-ups return to the loop condition. The flag is tested again
            // because Stop may have cleared it during the wait.
            if (eWait != Platform::V4L2Wait::Picture || !m_bRunning)
                continue;
            v4l2_buffer buf;
            std::memset(&buf, 0, sizeof(buf));
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (Xioctl(m_nFd, VIDIOC_DQBUF, &buf) < 0)
            {
                bLost = errno == ENODEV;  // unplugged; anything else: wait again
                continue;
            }
            // Damaged or empty pictures are not delivered, but their buffers are still queued
            // again below; otherwise the driver would run out of buffers.
            if (buf.index < m_vecMaps.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR) && buf.bytesused > 0)
            {
                // The driver's count is capped at the mapped length, so the sink is never given
                // bytes beyond the mapping.
                const size_t nUsed = std::min<size_t>(buf.bytesused, m_vecMaps[buf.index].nLength);
                fnSink(static_cast<const uint8_t*>(m_vecMaps[buf.index].pData), nUsed);
            }
            // From here the driver may overwrite the buffer, so the sink must have finished with
            // the bytes, or copied them, when it returns.
            if (Xioctl(m_nFd, VIDIOC_QBUF, &buf) < 0 && errno == ENODEV)
                bLost = true;
        }
        // The thread ends here: a gone device would wake poll at once, every time.
        if (bLost && fnLost)
            fnLost();
    }

    std::string m_strPath;
    std::u16string m_strName;
    std::u16string m_strDevicePath;
    std::vector<UvcEntity> m_vecEntities;
    // Mutable because const queries open the node too. Once open, it is closed only by the
    // destructor.
    mutable int m_nFd = -1;
    int m_nWakeFd = -1;  // wakes the stream loop for Stop
    std::mutex m_mutex;
    // Guarded by m_mutex: the stream is set up and awaits Stop, even if its thread has already
    // ended.
    bool m_bStreaming = false;
    std::atomic<bool> m_bRunning{false};
    std::thread m_thread;
    std::vector<Platform::V4L2Mapping> m_vecMaps;
};

// A camera without hardware that paints and encodes its own Motion-JPEG pictures. It has no mutex,
// so Start and Stop must not run at the same time; a joinable m_thread means it is started.
class DemoVideoInput final : public VideoInputDevice
{
public:
    ~DemoVideoInput() override { Stop(); }

    bool GetFriendlyName(std::u16string* pName) const override
    {
        *pName = Utf16FromUtf8(Platform::kDemoCameraName);
        return true;
    }
    bool HasCapturePin() const override { return true; }
    GUID CurrentSubtype() const override { return MEDIASUBTYPE_MJPG; }
    void CurrentSize(int* pnWidth, int* pnHeight) const override
    {
        *pnWidth = Platform::kDemoCameraWidth;
        *pnHeight = Platform::kDemoCameraHeight;
    }
    bool SetSubtype(const GUID& subtype) override { return subtype == MEDIASUBTYPE_MJPG; }

    // The lost-device sink is dropped, as there is nothing to unplug. A second Start is refused
    // until Stop has joined the thread, since assigning over a joinable std::thread terminates the
    // program.
    bool Start(SampleSink fnSink, DeviceLostSink) override
    {
        if (m_thread.joinable())
            return false;
        m_bRunning = true;
        m_thread = std::thread(&DemoVideoInput::StreamLoop, this, std::move(fnSink));
        return true;
    }

    void Stop() override
    {
        m_bRunning = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    // A page on a desk has no vendor extension.
    std::vector<GUID> NodeTypes() const override { return {}; }
    HRESULT NodeProperty(const GUID&, ULONG, ULONG, ULONG, void*, ULONG, ULONG*) override
    {
        return HRESULT_ERROR_NOT_FOUND;
    }

private:
    // Delivers pictures at a fixed rate until m_bRunning is cleared. The sink's pointer refers to
    // vecJpeg, which the next picture overwrites.
    void StreamLoop(SampleSink fnSink)
    {
        using namespace std::chrono;
        const Platform::DemoPagePainter painter(Platform::kDemoCameraWidth, Platform::kDemoCameraHeight);
        QImage image(Platform::kDemoCameraWidth, Platform::kDemoCameraHeight, QImage::Format_ARGB32);
        std::vector<uint8_t> vecJpeg;
        const auto tpStart = steady_clock::now();
        long long nFrame = 0;
        while (m_bRunning)
        {
            // Due times count from the start, not from the previous picture, so small delays don't
            // add up. At 10 pictures a second, number 25 would be due 2.5 s after the start.
            const auto tpDue = tpStart + microseconds(nFrame * 1000000 / Platform::kDemoCameraFps);
            // Short sleeps, so that Stop is answered quickly.
            while (m_bRunning && steady_clock::now() < tpDue)
                std::this_thread::sleep_for(std::min<steady_clock::duration>(tpDue - steady_clock::now(),
                                                                             milliseconds(20)));
            if (!m_bRunning)
                break;
            const auto tpNow = steady_clock::now();
            // After a long stall the counter jumps to the present instead of sending the missed
            // pictures in a burst. At 10 pictures a second, 3.2 s after the start it becomes 32.
            if (tpNow - tpDue > milliseconds(500))
                nFrame = duration_cast<microseconds>(tpNow - tpStart).count() * Platform::kDemoCameraFps / 1000000;
            painter.Paint(&image, duration_cast<milliseconds>(tpNow - tpStart).count(), nFrame);
            // A picture that can't be encoded is left out, but its number is still used up, so the
            // timing holds.
            if (EncodeJpeg(image, 85, &vecJpeg))
                fnSink(vecJpeg.data(), vecJpeg.size());
            ++nFrame;
        }
    }

    std::atomic<bool> m_bRunning{false};
    std::thread m_thread;
};

} // namespace

// Converts the platform parser's entities and keeps their order, on which node numbers depend.
// Only extension units carry a GUID; the others get a zero one.
std::vector<UvcEntity> ParseUvcEntities(const uint8_t* pData, size_t nSize)
{
    std::vector<UvcEntity> vecEntities;
    // The loop's range reference keeps the returned temporary alive through its member, so the
    // list needs no separate variable.
    for (const Platform::UvcEntity& entity : Platform::ParseUvcControlInterface(pData, nSize).vecEntities)
        vecEntities.push_back({entity.nSubtype, entity.nId,
                               entity.nSubtype == kUvcExtensionUnit ? GuidFromBytes(entity.arrGuid) : GUID{}});
    return vecEntities;
}

// An unfamiliar subtype still gets a type, so NodeTypes never has to skip an entity and its
// positions stay in step with the node numbers.
GUID NodeTypeOfEntity(const UvcEntity& entity)
{
    switch (entity.nSubtype)
    {
    case 2: return KSNODETYPE_VIDEO_CAMERA_TERMINAL;
    case 3: return KSNODETYPE_VIDEO_STREAMING;
    case 4: return KSNODETYPE_VIDEO_SELECTOR;
    case 5: return KSNODETYPE_VIDEO_PROCESSING;
    default: return KSNODETYPE_DEV_SPECIFIC;  // extension and encoding units
    }
}

std::vector<VideoInputDeviceRef> V4L2VideoInputs(const char* pSysClassDir, const char* pDevDir)
{
    // Every capture device is a video input, whatever it offers; one without
    // Motion-JPEG is listed and then fails to connect to the grabber.
    std::vector<VideoInputDeviceRef> vecDevices;
    const std::vector<Platform::V4L2Node> vecNodes = Platform::FindV4L2CaptureNodes(pSysClassDir, pDevDir, {});
    for (size_t i = 0; i < vecNodes.size(); ++i)
    {
        // The index is needed beside the node, because the identity is worked out from the whole
        // list and a position in it.
        const Platform::V4L2Node& node = vecNodes[i];
        // Like a device path, it stays the same when the camera comes back
        // in the same port.
        vecDevices.push_back(std::make_shared<V4L2VideoInput>(node.strPath, Utf16FromUtf8(node.strCard),
                                                              Utf16FromUtf8(Platform::V4L2NodeIdentity(vecNodes, i)),
                                                              ReadNodeEntities(pSysClassDir, node.strName)));
    }
    return vecDevices;
}

VideoInputDeviceRef CreateDemoVideoInput()
{
    return std::make_shared<DemoVideoInput>();
}

std::vector<VideoInputDeviceRef> SystemVideoInputDevices()
{
    std::vector<VideoInputDeviceRef> vecDevices = V4L2VideoInputs();
    // Added last, so that turning the demo camera on doesn't shift the positions of the real ones.
    if (Platform::DemoCameraEnabled())
        vecDevices.push_back(CreateDemoVideoInput());
    return vecDevices;
}

// Encodes in memory and replaces *pData only on success; on failure the old contents stay.
// nQuality is Qt's scale from 0 to 100.
bool EncodeJpeg(const QImage& image, int nQuality, std::vector<uint8_t>* pData)
{
    QByteArray arrBytes;
    QBuffer buffer(&arrBytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", nQuality) || arrBytes.isEmpty())
        return false;
    pData->assign(reinterpret_cast<const uint8_t*>(arrBytes.constData()),
                  reinterpret_cast<const uint8_t*>(arrBytes.constData()) + arrBytes.size());
    return true;
}

// Invalid UTF-8 becomes replacement characters instead of an error. The length counts UTF-16
// units, so a character of four UTF-8 bytes takes two.
std::u16string Utf16FromUtf8(const std::string& strText)
{
    const QString str = QString::fromUtf8(strText.data(), static_cast<int>(strText.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(str.utf16()), static_cast<size_t>(str.size()));
}
} // namespace Win32
