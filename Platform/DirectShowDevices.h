#pragma once

// The Linux devices behind the Windows build's video input category: V4L2
// capture devices (their extension units reached through the uvcvideo
// driver), and the demo camera, whose painted pages are encoded to
// JPEG so that they travel the same compressed path as a camera's.

#include "Platform/DirectShow.h"

#include <QImage>

#include <string>
#include <vector>

namespace Win32
{
// A unit or terminal of a camera's video-control interface.
struct UvcEntity
{
    uint8_t nSubtype;      // descriptor subtype: 2 input terminal, 3 output terminal, 4 selector,
                           // 5 processing, 6 extension unit, 7 encoding unit
    uint8_t nId;           // terminal or unit id
    GUID guidExtension;    // extension units only
};
constexpr uint8_t kUvcExtensionUnit = 6;

// The entities of the video-control interface in descriptor order, read from
// the raw descriptors of a USB device (its sysfs "descriptors" file: device
// descriptor, then the configurations). A truncated or malformed descriptor
// ends the walk; what was read before it stands.
std::vector<UvcEntity> ParseUvcEntities(const uint8_t* pData, size_t nSize);
// The kernel-streaming node type a camera's driver gives such an entity.
GUID NodeTypeOfEntity(const UvcEntity& entity);

// Every capture node, in node number order; a device that is unplugged
// while it streams reports its loss and its thread ends. The folders are
// "/sys/class/video4linux" and "/dev" outside tests.
std::vector<VideoInputDeviceRef> V4L2VideoInputs(const char* pSysClassDir = "/sys/class/video4linux",
                                                 const char* pDevDir = "/dev");

// The demo camera as a video input: Motion-JPEG samples of the demo page.
VideoInputDeviceRef CreateDemoVideoInput();

// JPEG bytes of a picture; false when it cannot be encoded.
bool EncodeJpeg(const QImage& image, int nQuality, std::vector<uint8_t>* pData);

// UTF-8 to UTF-16 code units (invalid sequences become U+FFFD).
std::u16string Utf16FromUtf8(const std::string& strText);
} // namespace Win32
