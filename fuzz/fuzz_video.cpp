// Feeds the video channel's framing with arbitrary bytes, cut into reads of
// varying size, and checks every delivered unit.

#include "Camera/AndroidVideoChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    AndroidVideoFramer framer;
    uint32_t uSum = 0;
    const AndroidVideoFramer::UnitCallback fnUnit = [&](const unsigned char* pUnit, uint32_t uLength) {
        if (uLength > AndroidVideoFramer::kMaxPayload)
            __builtin_trap();
        // Touch the whole unit and its trailer: out-of-bounds bytes show up under ASan.
        for (uint32_t i = 0; i < uLength + AndroidVideoFramer::kTrailerSize; ++i)
            uSum += pUnit[i];
    };
    uint32_t uSeed = pData[0] * 2654435761u + 7;
    size_t nPos = 1;
    while (nPos < nSize && !framer.IsBroken())
    {
        const uint32_t uRoom = framer.GetReadRoom();
        if (uRoom == 0)
            __builtin_trap();
        uSeed = uSeed * 1103515245u + 12345u;
        uint32_t uRead = 1 + (uSeed >> 8) % 600;
        if (uRead > uRoom)
            uRead = uRoom;
        if (uRead > nSize - nPos)
            uRead = static_cast<uint32_t>(nSize - nPos);
        std::memcpy(framer.GetReadTarget(), pData + nPos, uRead);
        nPos += uRead;
        framer.OnBytesRead(uRead, fnUnit);
        if (!framer.IsAwaitingHeader() && framer.GetReadRoom() > static_cast<uint32_t>(framer.GetPayloadCapacity()))
            __builtin_trap();
    }
    return static_cast<int>(uSum & 0);
}
