#pragma once

// The units and terminals of a USB Video Class camera, read from its raw
// descriptors, and the vendor extension unit that takes the camera's
// 4-byte vendor commands. Both builds address that unit the same way:
//   macOS build:   control request SET_CUR, wValue = selector << 8,
//                  wIndex = unit id << 8 | video-control interface number
//   Windows build: kernel-streaming property of the unit's node, property
//                  set = the unit's GUID, property id = selector
// On Linux either reaches uvcvideo as UVCIOC_CTRL_QUERY {unit, selector},
// which the driver accepts only for a selector that the unit declares.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform
{
struct UvcEntity
{
    uint8_t nSubtype;           // 2 input terminal, 3 output terminal, 4 selector, 5 processing,
                                // 6 extension unit, 7 encoding unit
    uint8_t nId;                // terminal or unit id
    uint8_t arrGuid[16];        // extension units: the GUID in descriptor (memory) order
    std::vector<int> vecSelectors;  // extension units: the controls declared (bit n - 1 -> selector n)
    uint16_t nTerminalType = 0;     // input terminals: 0x0201 for a camera
    uint32_t uControls = 0;         // camera terminals and processing units: bmControls (first 4 bytes)
};
constexpr uint8_t kUvcInputTerminal = 2;
constexpr uint8_t kUvcProcessingUnit = 5;
constexpr uint8_t kUvcExtensionUnit = 6;
constexpr uint16_t kUvcCameraTerminalType = 0x0201;


struct UvcControlInterface
{
    int nInterfaceNumber = -1;       // of the video-control interface; -1 when none
    std::vector<UvcEntity> vecEntities;  // in descriptor order
};

// Reads the video-control interface from descriptors: a configuration
// descriptor with what follows it, optionally preceded by the device
// descriptor (as sysfs "descriptors" holds them). A truncated or malformed
// descriptor ends the walk; what was read before it stands.
UvcControlInterface ParseUvcControlInterface(const uint8_t* pData, size_t nSize);

// The camera terminal and the processing unit: their ids (0 when absent) and
// the controls they declare (the first 4 bytes of each one's bmControls, in
// the bit order the class gives for that unit).
struct UvcStandardUnits
{
    int nCameraTerminal = 0;
    uint32_t uCameraControls = 0;
    int nProcessingUnit = 0;
    uint32_t uProcessingControls = 0;
};
UvcStandardUnits FindUvcStandardUnits(const UvcControlInterface& control);

// The vendor unit: {A917C75D-4119-11DA-AE0E-000D56AC7B4C}, in descriptor order.
extern const uint8_t kVendorUnitGuid[16];
// The control of the vendor unit that takes the commands.
constexpr int kVendorSelector = 4;

struct UvcVendorTarget
{
    int nUnit;
    int nSelector;
    int nInterfaceNumber;
};

// The first extension unit with the vendor GUID, when it declares the
// vendor selector.
bool FindUvcVendorTarget(const UvcControlInterface& control, UvcVendorTarget* pTarget);
} // namespace Platform
