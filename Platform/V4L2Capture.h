#pragma once

// The Linux backend of the capture service: USB cameras through V4L2
// (memory-mapped streaming), their MJPEG or YUYV frames turned into BGRA.

#include "Platform/CaptureService.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Platform
{
// Video capture nodes in number order. pSysClassDir and pDevDir are
// "/sys/class/video4linux" and "/dev" outside tests.
std::vector<CaptureDeviceRef> V4L2CaptureDevices(const char* pSysClassDir = "/sys/class/video4linux",
                                                 const char* pDevDir = "/dev");

struct V4L2Mode
{
    uint32_t uFourcc = 0;
    int nWidth = 0;
    int nHeight = 0;
};

// The mode whose area is nearest to the preferred size (the largest without
// a preference). Of equally near modes the first listed wins; the device's
// Motion-JPEG modes are listed before its YUYV ones, since they leave the USB
// bus room for higher frame rates.
bool ChooseV4L2Mode(const std::vector<V4L2Mode>& vecModes, int nPreferredWidth, int nPreferredHeight,
                    V4L2Mode* pMode);

// The USB vendor and product ID of the device a video node belongs to, read
// from sysfs (the node's "device" link leads to the USB interface, whose
// parent holds idVendor and idProduct).
bool ReadVideoNodeUsbIds(const std::string& strSysClassDir, const std::string& strNode, int* pnVendorID,
                         int* pnProductID);

// The model ID of a node: the card name followed, for a USB camera, by
// "VendorID_<vid> ProductID_<pid>" in decimal (a hexadecimal ID would be cut
// at its first letter by the readers of the model ID).
std::string MakeV4L2ModelID(const std::string& strCard, bool bHaveIds, int nVendorID, int nProductID);

// Converts camera frames to BGRA: Motion-JPEG through libavcodec, YUYV
// through libswscale. Keeps its decoder and scaler between frames.
class V4L2FrameConverter
{
public:
    V4L2FrameConverter();
    ~V4L2FrameConverter();
    V4L2FrameConverter(const V4L2FrameConverter&) = delete;
    V4L2FrameConverter& operator=(const V4L2FrameConverter&) = delete;

    // uPixelFormat is V4L2_PIX_FMT_MJPEG or V4L2_PIX_FMT_YUYV; nWidth,
    // nHeight and nBytesPerLine are the negotiated format (a JPEG carries its
    // own size). Null for a frame that cannot be converted.
    ImageBufferRef Convert(uint32_t uPixelFormat, const uint8_t* pData, size_t nSize, int nWidth, int nHeight,
                           int nBytesPerLine);

private:
    ImageBufferRef ConvertMjpeg(const uint8_t* pData, size_t nSize);
    ImageBufferRef ConvertYuyv(const uint8_t* pData, size_t nSize, int nWidth, int nHeight, int nBytesPerLine);

    AVCodecContext* m_pDecoder = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    SwsContext* m_pScaler = nullptr;
    std::vector<uint8_t> m_vecPacketData;
};
} // namespace Platform
