/*
 * Lists the V4L2 capture nodes as capture devices and streams BGRA pictures from them.
 * V4L2CaptureDevices builds one V4L2Device per node, and OpenSource opens the node and hands the
 * descriptor to a V4L2Source. Start negotiates a mode and maps the buffers; NextFrame then waits,
 * dequeues a buffer, converts it through V4L2FrameConverter and queues it again, until Stop. A
 * source whose device has gone stays lost, and Start refuses it from then on.
 */
#include "Platform/V4L2Capture.h"

#include "Platform/V4L2Nodes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace Platform
{
namespace
{
constexpr int kStreamBufferCount = 4;

// The modes the device offers in Motion-JPEG and YUYV. A stepwise or
// continuous range gives the preferred size clamped into it.
std::vector<V4L2Mode> EnumerateModes(int nFd, int nPreferredWidth, int nPreferredHeight)
{
    std::vector<V4L2Mode> vecModes;
    for (uint32_t uFourcc : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV})
    {
        if (!V4L2SupportsFormat(nFd, uFourcc))
            continue;
        // The enumeration normally ends when the ioctl fails past the last size; the bound ends it
        // for a driver that keeps answering.
        for (uint32_t i = 0; i < 256; ++i)
        {
            v4l2_frmsizeenum size;
            std::memset(&size, 0, sizeof(size));
            size.index = i;
            size.pixel_format = uFourcc;
            if (Xioctl(nFd, VIDIOC_ENUM_FRAMESIZES, &size) < 0)
                break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
            {
                vecModes.push_back({uFourcc, static_cast<int>(size.discrete.width),
                                    static_cast<int>(size.discrete.height)});
                continue;
            }
            // Without a preference INT_MAX is clamped to the range's maximum: a width range of 160
            // to 1920 gives 1920. The step is not applied here, since Start reads back the size
            // the driver settles on.
            const int nWanted = nPreferredWidth > 0 ? nPreferredWidth : INT_MAX;
            const int nWantedHeight = nPreferredHeight > 0 ? nPreferredHeight : INT_MAX;
            vecModes.push_back({uFourcc,
                                std::clamp<int>(nWanted, size.stepwise.min_width, size.stepwise.max_width),
                                std::clamp<int>(nWantedHeight, size.stepwise.min_height,
                                                size.stepwise.max_height)});
            // A stepwise or continuous range is described by a single entry, so there is no
            // further index to ask for.
            break;
        }
    }
    return vecModes;
}

// Owns both descriptors, the node's and the eventfd's, from construction to destruction. Start may
// be called again at any time, since it stops a running stream first.
class V4L2Source : public FrameSource
{
public:
    // The eventfd is non-blocking so that DrainWake returns at once when nothing was signalled. If
    // it cannot be created the descriptor is -1, which Interrupt, DrainWake and the destructor
    // check for.
    explicit V4L2Source(int nFd) : m_nFd(nFd), m_nWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~V4L2Source() override
    {
        // Stopping the stream still needs the node's descriptor, so it comes before the close.
        Stop();
        close(m_nFd);
        if (m_nWakeFd >= 0)
            close(m_nWakeFd);
    }

    bool Start(int nPreferredWidth, int nPreferredHeight) override
    {
        Stop();
        // m_bLost is not reset by a restart: after an unplug the device has to be opened again.
        if (m_bLost)
            return false;
        V4L2Mode mode;
        if (!ChooseV4L2Mode(EnumerateModes(m_nFd, nPreferredWidth, nPreferredHeight), nPreferredWidth,
                            nPreferredHeight, &mode))
            return false;
        v4l2_format fmt;
        std::memset(&fmt, 0, sizeof(fmt));
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<uint32_t>(mode.nWidth);
        fmt.fmt.pix.height = static_cast<uint32_t>(mode.nHeight);
        fmt.fmt.pix.pixelformat = mode.uFourcc;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        if (Xioctl(m_nFd, VIDIOC_S_FMT, &fmt) < 0)
            return false;
        // The driver may change the size, line length or pixel format it was asked for, so the
        // values it returned are kept. Frames converted with the requested ones could be read with
        // the wrong layout.
        m_uFourcc = fmt.fmt.pix.pixelformat;
        m_nWidth = static_cast<int>(fmt.fmt.pix.width);
        m_nHeight = static_cast<int>(fmt.fmt.pix.height);
        m_nBytesPerLine = static_cast<int>(fmt.fmt.pix.bytesperline);
        if (m_uFourcc != V4L2_PIX_FMT_MJPEG && m_uFourcc != V4L2_PIX_FMT_YUYV)
            return false;

        // The buffers come after the format because their size depends on it. m_bStreaming is set
        // last, so after a failed start NextFrame returns null without touching the device.
        if (!StartV4L2Streaming(m_nFd, kStreamBufferCount, &m_vecMaps))
            return false;
        m_bStreaming = true;
        return true;
    }

    // Null covers a timeout, an interrupt, a damaged frame and a lost device alike; Lost tells the
    // last one apart.
    ImageBufferRef NextFrame(int nTimeoutMs) override
    {
        if (!m_bStreaming || m_bLost)
            return nullptr;
        const V4L2Wait eWait = WaitForV4L2Picture(m_nFd, m_nWakeFd, nTimeoutMs);
        if (eWait == V4L2Wait::Gone)
        {
            m_bLost = true;
            return nullptr;
        }
        if (eWait != V4L2Wait::Picture)
        {
            // Uses up the signal that ended the wait; left in place, it would end the next wait at
            // once too.
            DrainWake();
            return nullptr;
        }
        v4l2_buffer buf;
        std::memset(&buf, 0, sizeof(buf));
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(m_nFd, VIDIOC_DQBUF, &buf) < 0)
        {
            // Other errors cost this one call, and the stream goes on.
            m_bLost = errno == ENODEV;
            return nullptr;
        }
        ImageBufferRef pImage;
        // A frame the driver flagged as damaged is not converted, but its buffer still goes back
        // to the queue below.
        if (buf.index < m_vecMaps.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR))
        {
            const size_t nUsed = std::min<size_t>(buf.bytesused, m_vecMaps[buf.index].nLength);
            pImage = m_converter.Convert(m_uFourcc, static_cast<const uint8_t*>(m_vecMaps[buf.index].pData),
                                         nUsed, m_nWidth, m_nHeight, m_nBytesPerLine);
        }
        // The buffer goes back only after the conversion, because the driver may overwrite it once
        // it is queued. Buffers that were not returned would leave the driver with none to fill
        // after a few frames.
        if (Xioctl(m_nFd, VIDIOC_QBUF, &buf) < 0 && errno == ENODEV)
            m_bLost = true;
        return pImage;
    }

    void Stop() override
    {
        if (m_bStreaming)
        {
            StopV4L2Streaming(m_nFd, &m_vecMaps);
            m_bStreaming = false;
        }
        // Drops an interrupt left from before, so that it does not cut short the first wait after
        // a restart. This runs even when nothing was streaming.
        DrainWake();
    }

    bool Lost() const override { return m_bLost; }

    void Interrupt() override
    {
        // The eventfd adds up what is written and one read clears it, so several interrupts before
        // a wait end just one wait.
        const uint64_t nWake = 1;
        if (m_nWakeFd >= 0 && write(m_nWakeFd, &nWake, sizeof(nWake)) < 0)
        {
            // Already signalled: the counter is far from full.
        }
    }

private:
    void DrainWake()
    {
        uint64_t nValue = 0;
        if (m_nWakeFd >= 0 && read(m_nWakeFd, &nValue, sizeof(nValue)) < 0)
        {
            // Nothing was signalled.
        }
    }

    int m_nFd;
    int m_nWakeFd;  // wakes NextFrame for Interrupt
    uint32_t m_uFourcc = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBytesPerLine = 0;
    bool m_bStreaming = false;
    // Atomic, so that Lost can be asked from a thread other than the one in NextFrame.
    std::atomic<bool> m_bLost{false};
    // Indexed by the driver's buffer index; filled by StartV4L2Streaming and handed back to
    // StopV4L2Streaming.
    std::vector<V4L2Mapping> m_vecMaps;
    V4L2FrameConverter m_converter;
};

// Holds the node's path and names but no descriptor, so listing cameras keeps none of them open.
// Each query or source opens the node for itself.
class V4L2Device : public CaptureDevice
{
public:
    V4L2Device(std::string strPath, std::string strUniqueID, std::string strName, std::string strModelID)
        : m_strPath(std::move(strPath)), m_strUniqueID(std::move(strUniqueID)), m_strName(std::move(strName)),
          m_strModelID(std::move(strModelID))
    {
    }

    std::string uniqueID() const override { return m_strUniqueID; }
    std::string localizedName() const override { return m_strName; }
    std::string modelID() const override { return m_strModelID; }

    // Another process streaming from the node holds its buffers; asking to
    // free them (count 0) then fails with EBUSY and changes nothing.
    bool isInUseByAnotherApplication() const override
    {
        const int nFd = open(m_strPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (nFd < 0)
            return errno == EBUSY;
        // The result is taken before close, which may change errno.
        const bool bBusy = FreeV4L2Buffers(nFd) < 0 && errno == EBUSY;
        close(nFd);
        return bBusy;
    }

    std::unique_ptr<FrameSource> OpenSource(std::string* pError) override
    {
        const int nFd = open(m_strPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (nFd < 0)
        {
            if (pError)
                *pError = m_strPath + ": " + std::strerror(errno);
            return nullptr;
        }
        // The source takes over the descriptor and closes it. No format is set until its Start.
        return std::unique_ptr<FrameSource>(new V4L2Source(nFd));
    }

private:
    std::string m_strPath;
    std::string m_strUniqueID;
    std::string m_strName;
    std::string m_strModelID;
};
} // namespace

bool ChooseV4L2Mode(const std::vector<V4L2Mode>& vecModes, int nPreferredWidth, int nPreferredHeight,
                    V4L2Mode* pMode)
{
    bool bFound = false;
    long long nBest = LLONG_MAX;
    for (const V4L2Mode& mode : vecModes)
    {
        if (mode.nWidth <= 0 || mode.nHeight <= 0)
            continue;
        // Scores by area alone and ignores the aspect ratio. For a preferred 1280x720 (921600
        // pixels), 640x480 is 614400 away and 1920x1080 is 1152000 away, so 640x480 wins. Without
        // a preference the negated area makes the largest mode score lowest. The products are
        // computed as long long so that large sizes do not overflow an int.
        const long long nArea = static_cast<long long>(mode.nWidth) * mode.nHeight;
        const long long nScore =
            nPreferredWidth > 0 && nPreferredHeight > 0
                ? std::llabs(nArea - static_cast<long long>(nPreferredWidth) * nPreferredHeight)
                : -nArea;
        // Strictly better only: of equal modes the first listed wins, and
        // Motion-JPEG is listed first.
        if (nScore < nBest)
        {
            nBest = nScore;
            *pMode = mode;
            bFound = true;
        }
    }
    return bFound;
}

bool ReadVideoNodeUsbIds(const std::string& strSysClassDir, const std::string& strNode, int* pnVendorID,
                         int* pnProductID)
{
    // The outputs are written together, once both IDs were read and fit 16 bits; a folder that
    // fails the check leaves them as they were.
    return FindInNodeUsbDirs(strSysClassDir, strNode, [&](const std::string& strDir) {
        long nVendor = 0, nProduct = 0;
        if (!ReadSysfsHex(strDir + "/idVendor", &nVendor) || !ReadSysfsHex(strDir + "/idProduct", &nProduct) ||
            nVendor > 0xFFFF || nProduct > 0xFFFF)
            return false;
        *pnVendorID = static_cast<int>(nVendor);
        *pnProductID = static_cast<int>(nProduct);
        return true;
    });
}

std::string MakeV4L2ModelID(const std::string& strCard, bool bHaveIds, int nVendorID, int nProductID)
{
    if (!bHaveIds)
        return strCard;
    // Card "Cam" with IDs 0x1234 and 0x5678 gives "Cam VendorID_4660 ProductID_22136".
    return strCard + " VendorID_" + std::to_string(nVendorID) + " ProductID_" + std::to_string(nProductID);
}

std::vector<CaptureDeviceRef> V4L2CaptureDevices(const char* pSysClassDir, const char* pDevDir)
{
    std::vector<CaptureDeviceRef> vecDevices;
    const std::vector<V4L2Node> vecNodes =
        FindV4L2CaptureNodes(pSysClassDir, pDevDir, {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV});
    for (size_t i = 0; i < vecNodes.size(); ++i)
    {
        const V4L2Node& node = vecNodes[i];
        int nVendor = 0, nProduct = 0;
        // A node without readable USB IDs is still listed, with the card name alone as its model
        // ID.
        const bool bIds = ReadVideoNodeUsbIds(pSysClassDir, node.strName, &nVendor, &nProduct);
        vecDevices.push_back(std::make_shared<V4L2Device>(node.strPath, V4L2NodeIdentity(vecNodes, i),
                                                          node.strCard,
                                                          MakeV4L2ModelID(node.strCard, bIds, nVendor, nProduct)));
    }
    return vecDevices;
}

V4L2FrameConverter::V4L2FrameConverter() = default;

V4L2FrameConverter::~V4L2FrameConverter()
{
    // These calls accept null, so a converter that never saw a frame is destroyed the same way.
    avcodec_free_context(&m_pDecoder);
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    sws_freeContext(m_pScaler);
}

ImageBufferRef V4L2FrameConverter::Convert(uint32_t uPixelFormat, const uint8_t* pData, size_t nSize, int nWidth,
                                           int nHeight, int nBytesPerLine)
{
    if (!pData || nSize == 0)
        return nullptr;
    if (uPixelFormat == V4L2_PIX_FMT_MJPEG)
        return ConvertMjpeg(pData, nSize);
    if (uPixelFormat == V4L2_PIX_FMT_YUYV)
        return ConvertYuyv(pData, nSize, nWidth, nHeight, nBytesPerLine);
    return nullptr;
}

ImageBufferRef V4L2FrameConverter::ConvertMjpeg(const uint8_t* pData, size_t nSize)
{
    // The packet size is an int, and the padded size must fit as well.
    if (nSize > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return nullptr;
    // Created at the first Motion-JPEG frame and then kept, so a YUYV stream never opens a
    // decoder.
    if (!m_pDecoder)
    {
        const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!pCodec)
            return nullptr;
        m_pDecoder = avcodec_alloc_context3(pCodec);
        m_pPacket = av_packet_alloc();
        m_pFrame = av_frame_alloc();
        if (!m_pDecoder || !m_pPacket || !m_pFrame || avcodec_open2(m_pDecoder, pCodec, nullptr) < 0)
        {
            avcodec_free_context(&m_pDecoder);
            return nullptr;
        }
    }
    // The decoder reads a little past the end of its input: pad with zeros.
    m_vecPacketData.assign(pData, pData + nSize);
    m_vecPacketData.resize(nSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The packet merely borrows m_vecPacketData. Its pointer is cleared after a successful send,
    // because the next frame refills the vector and may move it.
    av_packet_unref(m_pPacket);
    m_pPacket->data = m_vecPacketData.data();
    m_pPacket->size = static_cast<int>(nSize);
    if (avcodec_send_packet(m_pDecoder, m_pPacket) < 0)
        return nullptr;
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    // Each Motion-JPEG frame is a complete picture, so one packet in is followed by one picture
    // out.
    if (avcodec_receive_frame(m_pDecoder, m_pFrame) < 0)
        return nullptr;

    AVPixelFormat eFormat = static_cast<AVPixelFormat>(m_pFrame->format);
    bool bFullRange = m_pFrame->color_range == AVCOL_RANGE_JPEG;
    // The "J" formats are full-range versions of the plain ones.
    switch (eFormat)
    {
    case AV_PIX_FMT_YUVJ420P: eFormat = AV_PIX_FMT_YUV420P; bFullRange = true; break;
    case AV_PIX_FMT_YUVJ422P: eFormat = AV_PIX_FMT_YUV422P; bFullRange = true; break;
    case AV_PIX_FMT_YUVJ444P: eFormat = AV_PIX_FMT_YUV444P; bFullRange = true; break;
    case AV_PIX_FMT_YUVJ440P: eFormat = AV_PIX_FMT_YUV440P; bFullRange = true; break;
    default: break;
    }
    const int nWidth = m_pFrame->width;
    const int nHeight = m_pFrame->height;
    if (nWidth <= 0 || nHeight <= 0)
    {
        av_frame_unref(m_pFrame);
        return nullptr;
    }
    // Returns the old context while size and format stay the same, otherwise frees it and builds
    // another; the result must therefore replace m_pScaler. Source and destination sizes are
    // equal, so only the pixel format changes.
    m_pScaler = sws_getCachedContext(m_pScaler, nWidth, nHeight, eFormat, nWidth, nHeight, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_pScaler)
    {
        av_frame_unref(m_pFrame);
        return nullptr;
    }
    const int* pCoefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Set for each frame, as the context may be new. With full range, luma 0 to 255 is used as it
    // is; otherwise 16 becomes black and 235 white. The output is full range, with brightness 0
    // and contrast and saturation 1.0, which is 1 << 16 in 16.16 fixed point.
    sws_setColorspaceDetails(m_pScaler, pCoefficients, bFullRange ? 1 : 0, pCoefficients, 1, 0, 1 << 16,
                             1 << 16);
    auto pImage = std::make_shared<ImageBuffer>(nWidth, nHeight, nWidth * 4);
    uint8_t* pDst[1] = {pImage->Data()};
    const int nDstStride[1] = {nWidth * 4};
    const int nRows = sws_scale(m_pScaler, m_pFrame->data, m_pFrame->linesize, 0, nHeight, pDst, nDstStride);
    // The scaler reads the frame's planes, so they are released only after it has run.
    av_frame_unref(m_pFrame);
    return nRows == nHeight ? pImage : nullptr;
}

ImageBufferRef V4L2FrameConverter::ConvertYuyv(const uint8_t* pData, size_t nSize, int nWidth, int nHeight,
                                               int nBytesPerLine)
{
    // The limit also keeps the line and size arithmetic small: 16384 pixels make a BGRA row of
    // 65536 bytes.
    if (nWidth <= 0 || nHeight <= 0 || nWidth > 16384 || nHeight > 16384)
        return nullptr;
    // YUYV takes two bytes per pixel, so a smaller line length, such as 0, is replaced by the
    // packed one. The last row needs no padding: 640x480 with 1344 bytes per line needs 1344 * 479
    // + 1280 = 645056 bytes.
    if (nBytesPerLine < nWidth * 2)
        nBytesPerLine = nWidth * 2;
    // A short buffer (a frame cut off by the driver) is refused, not read past.
    if (nSize < static_cast<size_t>(nBytesPerLine) * static_cast<size_t>(nHeight - 1) +
                    static_cast<size_t>(nWidth) * 2)
        return nullptr;
    // Shares m_pScaler with the Motion-JPEG path; the differing source format makes swscale build
    // a new context when the stream changes between them. The colour settings stay at swscale's
    // defaults here.
    m_pScaler = sws_getCachedContext(m_pScaler, nWidth, nHeight, AV_PIX_FMT_YUYV422, nWidth, nHeight,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_pScaler)
        return nullptr;
    auto pImage = std::make_shared<ImageBuffer>(nWidth, nHeight, nWidth * 4);
    const uint8_t* pSrc[1] = {pData};
    const int nSrcStride[1] = {nBytesPerLine};
    uint8_t* pDst[1] = {pImage->Data()};
    const int nDstStride[1] = {nWidth * 4};
    const int nRows = sws_scale(m_pScaler, pSrc, nSrcStride, 0, nHeight, pDst, nDstStride);
    // Fewer rows than asked for would leave part of the picture unwritten, so it is dropped.
    return nRows == nHeight ? pImage : nullptr;
}
} // namespace Platform
