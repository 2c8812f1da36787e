// Feeds the command channel's receive path with arbitrary bytes, cut into
// reads of varying size as a socket would deliver them.

#include "Camera/AndroidCommandChannel.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
void Silent(QtMsgType, const QMessageLogContext&, const QString&)
{
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const bool bInit = [] {
        qInstallMessageHandler(Silent);
        return true;
    }();
    (void)bInit;
    if (nSize < 1)
        return 0;

    // Not connected: the answers the handlers send fail like writes to a gone peer.
    AndroidCommandChannel channel;
    unsigned char aBuffer[AndroidCommandChannel::kReceiveBufferSize];
    uint32_t uKept = 0;
    // The first byte chooses how the stream is cut into reads.
    uint32_t uSeed = pData[0] * 2654435761u + 1;
    size_t nPos = 1;
    while (nPos < nSize)
    {
        const uint32_t uRoom = AndroidCommandChannel::kReceiveBufferSize - uKept;
        // A full buffer with nothing consumed would stall the receive loop.
        if (uRoom == 0)
            __builtin_trap();
        uSeed = uSeed * 1103515245u + 12345u;
        uint32_t uRead = 1 + (uSeed >> 8) % AndroidCommandChannel::kReceiveBufferSize;
        if (uRead > uRoom)
            uRead = uRoom;
        if (uRead > nSize - nPos)
            uRead = static_cast<uint32_t>(nSize - nPos);
        std::memcpy(aBuffer + uKept, pData + nPos, uRead);
        nPos += uRead;
        uKept = channel.ProcessReceived(aBuffer, uKept, uRead);
        if (uKept > AndroidCommandChannel::kReceiveBufferSize)
            __builtin_trap();
    }
    // Recorded values stay inside the table.
    for (uint32_t uState = 0; uState < AndroidCommandChannel::kStateCount; ++uState)
        for (uint32_t uKey = 0; uKey < AndroidCommandChannel::kKeyCount; ++uKey)
            if (channel.GetStateValue(uState, uKey) > 1)
                __builtin_trap();
    return 0;
}
