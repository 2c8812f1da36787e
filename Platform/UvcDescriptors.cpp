/*
 * Turns the raw descriptor bytes of a USB camera into a list of its video-control units and then
 * answers questions from that list. ParseUvcControlInterface does the byte walk with its bounds
 * checks; FindUvcStandardUnits and FindUvcVendorTarget work on the parsed result and never touch
 * the bytes. No state outlives a call, so the caller parses first and passes the result on.
 */
#include "Platform/UvcDescriptors.h"

#include <algorithm>
#include <cstring>

namespace Platform
{
const uint8_t kVendorUnitGuid[16] = {0x5D, 0xC7, 0x17, 0xA9, 0x19, 0x41, 0xDA, 0x11,
                                     0xAE, 0x0E, 0x00, 0x0D, 0x56, 0xAC, 0x7B, 0x4C};

UvcControlInterface ParseUvcControlInterface(const uint8_t* pData, size_t nSize)
{
    constexpr uint8_t kInterfaceDescriptor = 0x04;
    constexpr uint8_t kClassSpecificInterface = 0x24;
    constexpr uint8_t kVideoClass = 0x0E;
    constexpr uint8_t kVideoControlSubClass = 0x01;
    UvcControlInterface control;
    if (!pData)
        return control;
    bool bInVideoControl = false;
    size_t nPos = 0;
    while (nPos + 2 <= nSize)
    {
        const uint8_t nLength = pData[nPos];
        const uint8_t nType = pData[nPos + 1];
        // A length below 2 would not cover the two header bytes, and a length of 0 would keep the
        // loop at the same place forever.
        if (nLength < 2 || nPos + nLength > nSize)
            break;  // malformed: nothing after it can be trusted
        const uint8_t* pDesc = pData + nPos;
        nPos += nLength;
        if (nType == kInterfaceDescriptor && nLength >= 9)
        {
            // Each interface descriptor sets the flag anew, so a video-streaming interface clears
            // it. Its class-specific descriptors share type 0x24 and would otherwise be read as
            // units.
            bInVideoControl = pDesc[5] == kVideoClass && pDesc[6] == kVideoControlSubClass;
            if (bInVideoControl && control.nInterfaceNumber < 0)
                control.nInterfaceNumber = pDesc[2];
            continue;
        }
        if (nType != kClassSpecificInterface || !bInVideoControl || nLength < 4)
            continue;
        const uint8_t nSubtype = pDesc[2];
        if (nSubtype < 2 || nSubtype > 7)
            continue;
        UvcEntity entity;
        entity.nSubtype = nSubtype;
        entity.nId = pDesc[3];
        std::memset(entity.arrGuid, 0, sizeof(entity.arrGuid));
        // Builds uControls from little-endian bytes: a size of 2 followed by 0x0E 0x02 gives
        // 0x020E. Bytes past the fourth or past the descriptor's end are left out.
        auto readControls = [&](size_t nSizeAt) {
            // bControlSize at nSizeAt, bmControls after it.
            if (nSizeAt >= nLength)
                return;
            const size_t nControlSize = pDesc[nSizeAt];
            for (size_t i = 0; i < nControlSize && i < 4 && nSizeAt + 1 + i < nLength; ++i)
                entity.uControls |= static_cast<uint32_t>(pDesc[nSizeAt + 1 + i]) << (8 * i);
        };
        if (nSubtype == kUvcInputTerminal && nLength >= 8)
        {
            entity.nTerminalType = static_cast<uint16_t>(pDesc[4] | pDesc[5] << 8);
            if (entity.nTerminalType == kUvcCameraTerminalType)
                readControls(14);
        }
        else if (nSubtype == kUvcProcessingUnit)
            readControls(7);
        if (nSubtype == kUvcExtensionUnit)
        {
            // GUID at 4, bNumControls 20, bNrInPins 21 (p), baSourceID,
            // bControlSize (n) at 22 + p, bmControls, iExtension: 24 + p + n.
            if (nLength < 24)
                continue;  // an extension unit without its GUID is no unit
            std::memcpy(entity.arrGuid, pDesc + 4, 16);
            const size_t nPins = pDesc[21];
            const size_t nControlSize = 22 + nPins < nLength ? pDesc[22 + nPins] : 0;
            // With one pin and one control byte the length must be at least 26: bControlSize at
            // 23, the bitmap at 24, iExtension at 25. This has to hold before the bitmap is read.
            if (24 + nPins + nControlSize > nLength)
                continue;
            const uint8_t* pControls = pDesc + 23 + nPins;
            // A first bitmap byte of 0x08 has bit 3 set and gives selector 4.
            for (size_t nBit = 0; nBit < nControlSize * 8; ++nBit)
                if (pControls[nBit / 8] & (1u << (nBit % 8)))
                    entity.vecSelectors.push_back(static_cast<int>(nBit) + 1);
        }
        control.vecEntities.push_back(entity);
    }
    return control;
}

UvcStandardUnits FindUvcStandardUnits(const UvcControlInterface& control)
{
    UvcStandardUnits units;
    for (const UvcEntity& entity : control.vecEntities)
    {
        // An id of 0 stands for not found yet, so the first camera terminal and the first
        // processing unit win.
        if (entity.nSubtype == kUvcInputTerminal && entity.nTerminalType == kUvcCameraTerminalType &&
            !units.nCameraTerminal)
        {
            units.nCameraTerminal = entity.nId;
            units.uCameraControls = entity.uControls;
        }
        else if (entity.nSubtype == kUvcProcessingUnit && !units.nProcessingUnit)
        {
            units.nProcessingUnit = entity.nId;
            units.uProcessingControls = entity.uControls;
        }
    }
    return units;
}

bool FindUvcVendorTarget(const UvcControlInterface& control, UvcVendorTarget* pTarget)
{
    if (control.nInterfaceNumber < 0)
        return false;
    for (const UvcEntity& entity : control.vecEntities)
    {
        if (entity.nSubtype != kUvcExtensionUnit || std::memcmp(entity.arrGuid, kVendorUnitGuid, 16) != 0)
            continue;
        // The first unit with the GUID decides: without the selector the search ends here, and no
        // later unit is tried. *pTarget is written only on success.
        if (std::find(entity.vecSelectors.begin(), entity.vecSelectors.end(), kVendorSelector) ==
            entity.vecSelectors.end())
            return false;
        *pTarget = {entity.nId, kVendorSelector, control.nInterfaceNumber};
        return true;
    }
    return false;
}
} // namespace Platform
