#include "Camera/AndroidCommandChannel.h"

#include "Camera/PacketStream.h"

#include <QDebug>
#include <QLoggingCategory>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

// Debug lines, silent unless switched on with
// QT_LOGGING_RULES="pavilux.android.command.debug=true"; a build without
// kBuild.bCommandChannelTrace writes none.
Q_LOGGING_CATEGORY(lcCommandChannel, "pavilux.android.command", QtInfoMsg)
#define CHANNEL_DEBUG()                                                          \
    for (bool bChannelTrace = kBuild.bCommandChannelTrace; bChannelTrace; bChannelTrace = false) \
    qCDebug(lcCommandChannel).nospace().noquote()

namespace
{
constexpr uint32_t kCameraCommandWord = 0x7FFA0334;
constexpr uint32_t kKeepAliveWord = 0x7FFA0323;
constexpr uint32_t kDeviceStateWord = 0x7FFA0337;
constexpr uint32_t kClientInfoWord = 0x7FFA0438;
constexpr uint32_t kFamilyBits = 0x7FFA0000;
// Smallest frame the device can send us: first word, length, command, last word.
constexpr uint32_t kMinFrameLength = 16;
constexpr uint32_t kSmallMessage = 64;
constexpr uint32_t kLargeMessage = 1024;

uint32_t LoadUInt32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsPlausibleLength(uint32_t uLength)
{
    return uLength >= kMinFrameLength && uLength <= AndroidCommandChannel::kReceiveBufferSize;
}

// Family bits in the first word, the length word matching, the last word the
// complement of the first.
bool IsWholeFrame(const unsigned char* pFrame, uint32_t uLength)
{
    const uint32_t uFirst = LoadUInt32(pFrame);
    return (uFirst & kFamilyBits) == kFamilyBits && LoadUInt32(pFrame + 4) == uLength
        && LoadUInt32(pFrame + uLength - 4) == ~uFirst;
}

// The first position from uPos on where a frame can begin: a first word with
// the family bits and a plausible length. Near the end, where only part of a
// header has arrived, a position whose bytes so far fit is kept. uTotal when
// there is none.
uint32_t FindFrameStart(const unsigned char* pBuffer, uint32_t uPos, uint32_t uTotal)
{
    constexpr unsigned char aFamilyMask[4] = {0x00, 0x00, 0xFA, 0x7F};
    for (; uPos < uTotal; ++uPos)
    {
        const uint32_t uHave = uTotal - uPos < 8 ? uTotal - uPos : 8;
        const unsigned char* p = pBuffer + uPos;
        bool bFits = true;
        for (uint32_t i = 0; i < uHave && i < 4 && bFits; ++i)
            bFits = (p[i] & aFamilyMask[i]) == aFamilyMask[i];
        if (!bFits)
            continue;
        if (uHave == 8)
        {
            if (IsPlausibleLength(LoadUInt32(p + 4)))
                return uPos;
            continue;
        }
        // A partial length: its high bytes must allow at most 2049.
        if ((uHave > 5 && p[5] > 0x08) || (uHave > 6 && p[6] != 0) || (uHave > 7 && p[7] != 0))
            continue;
        return uPos;
    }
    return uTotal;
}

// The first position from uPos on where a whole frame lies, or uTotal.
uint32_t FindWholeFrame(const unsigned char* pBuffer, uint32_t uPos, uint32_t uTotal)
{
    for (; uTotal - uPos >= kMinFrameLength; ++uPos)
    {
        const uint32_t uLength = LoadUInt32(pBuffer + uPos + 4);
        if (IsPlausibleLength(uLength) && uLength <= uTotal - uPos && IsWholeFrame(pBuffer + uPos, uLength))
            return uPos;
    }
    return uTotal;
}

struct Triple
{
    uint32_t uState;
    uint32_t uKey;
};

// Reads a count and that many entries of uWords words each; the caller
// checks the reader's failed state afterwards. A count larger than the frame
// can hold ends at the frame's end with the reader failed.
void ReadEntries(PacketReader& reader, uint32_t uWords, std::vector<Triple>& entries, uint32_t uState)
{
    const uint32_t uCount = reader.ReadUInt32();
    for (uint32_t i = 0; i < uCount && !reader.IsFailed(); ++i)
    {
        Triple entry;
        entry.uState = uWords == 3 ? reader.ReadUInt32() : uState;
        entry.uKey = reader.ReadUInt32();
        reader.ReadUInt32();  // the value: only that the key was named is kept
        if (!reader.IsFailed())
            entries.push_back(entry);
    }
}
} // namespace

AndroidCommandChannel::AndroidCommandChannel() = default;

AndroidCommandChannel::~AndroidCommandChannel()
{
    Close();
}

bool AndroidCommandChannel::Connect(const char* pAddress, uint16_t uPort, ReadyCallback fnReady, LostCallback fnLost)
{
    {
        // A control button may send meanwhile (from the live view's thread):
        // the socket's descriptor and flags change under the send lock, which
        // such a sender waits for only briefly.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (!pAddress || !*pAddress || uPort == 0 || m_bConnected)
            return false;
        if (!m_socket.Connect(pAddress, uPort))
        {
            CHANNEL_DEBUG() << "Android Command Channel connect failed, addr: " << pAddress << ":" << uPort;
            return false;
        }
        m_strAddress = pAddress;
        m_uPort = uPort;
        m_bConnected = true;
    }
    m_fnReady = std::move(fnReady);
    m_fnLost = std::move(fnLost);
    m_bRunning = true;
    m_nPendingStart = -1;
    m_uPendingLength = 0;
    m_bResync = false;
    m_pThread = new std::thread(&AndroidCommandChannel::ReceiveLoop, this);
    CHANNEL_DEBUG() << "Android Command Channel connect success";
    return true;
}

void AndroidCommandChannel::Close()
{
    if (m_pThread)
    {
        m_bRunning = false;
        if (m_pThread->joinable())
            m_pThread->join();
        delete m_pThread;
        m_pThread = nullptr;
        m_receiveThreadId = std::thread::id();
    }
    if (m_bConnected)
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_socket.Close();
        m_bConnected = false;
    }
}

bool AndroidCommandChannel::OnReceiveThread() const
{
    return m_receiveThreadId.load() == std::this_thread::get_id();
}

bool AndroidCommandChannel::LockForSending()
{
    if (OnReceiveThread())
    {
        m_sendMutex.lock();
        return true;
    }
    // Tried every millisecond rather than with a timed lock, which
    // ThreadSanitizer cannot follow.
    ++m_nSendersWaiting;
    bool bLocked = m_sendMutex.try_lock();
    for (int i = 0; !bLocked && i < kSendLockWaitMs; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bLocked = m_sendMutex.try_lock();
    }
    --m_nSendersWaiting;
    return bLocked;
}

int AndroidCommandChannel::Send(const unsigned char* pData, uint32_t uLength)
{
    // A sender on the live view's thread must not wait for a receive thread
    // that is busy connecting again: its frame is then lost, like any frame
    // to a device that has gone.
    if (!LockForSending())
    {
        CHANNEL_DEBUG() << "AndroidCommandChannel send " << uLength << ": channel busy";
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_sendMutex, std::adopt_lock);
    int nSent = m_socket.Write(pData, static_cast<int>(uLength));
    if constexpr (kBuild.bCommandReconnect)
    {
        // Connect again to the kept address and repeat the frame, a bounded
        // number of times: the receive thread waits on this lock meanwhile.
        // Another thread (the live view's) tries once, briefly: it must not wait
        // for a peer that drops connection attempts. Not once Close has begun.
        const bool bReceiveThread = OnReceiveThread();
        const int nAttempts = bReceiveThread ? kReconnectAttempts : 1;
        for (int nAttempt = 0; nSent == -1 && m_bConnected && m_bRunning && !m_socket.IsAborted() && nAttempt < nAttempts;
             ++nAttempt)
        {
            // A Close in progress does not wait for the pause.
            if (nAttempt > 0 && !m_socket.PauseUnlessAborted(kReconnectPauseMs))
                break;
            m_socket.Close();
            if (m_socket.Connect(m_strAddress.c_str(), m_uPort,
                                 bReceiveThread ? TcpSocket::kConnectTimeoutMs : kForeignReconnectTimeoutMs))
            {
                ++m_uConnection;
                nSent = m_socket.Write(pData, static_cast<int>(uLength));
            }
        }
    }
    CHANNEL_DEBUG() << "AndroidCommandChannel send " << uLength << ":" << nSent;
    return nSent;
}

bool AndroidCommandChannel::SendCameraCommand(uint32_t uCommand, uint32_t uArgument)
{
    bool bSocketConnected = false;
    if (LockForSending())
    {
        bSocketConnected = m_socket.IsConnected();
        m_sendMutex.unlock();
    }
    if (!bSocketConnected)
    {
        CHANNEL_DEBUG() << "################# Command Channel is closed #################";
        return false;
    }
    CHANNEL_DEBUG() << "=============== SendCameraCommand == " << uCommand << ", " << uArgument;
    unsigned char aBuffer[kSmallMessage] = {};
    PacketWriter writer(aBuffer, sizeof(aBuffer));
    writer.WriteUInt32(kCameraCommandWord);
    const uint32_t uLengthPos = writer.GetPos();
    writer.WriteUInt32(0);
    writer.WriteUInt32(uCommand);
    writer.WriteUInt32(uArgument);
    writer.WriteUInt32(~kCameraCommandWord);
    writer.SetPos(uLengthPos);
    writer.WriteUInt32(writer.GetLength());
    return Send(aBuffer, writer.GetLength()) == static_cast<int>(writer.GetLength());
}

bool AndroidCommandChannel::SendKeeyAlive(uint32_t uTime)
{
    CHANNEL_DEBUG() << "=============== SendKeeyAlive ===============";
    unsigned char aBuffer[kSmallMessage] = {};
    PacketWriter writer(aBuffer, sizeof(aBuffer));
    writer.WriteUInt32(kKeepAliveWord);
    const uint32_t uLengthPos = writer.GetPos();
    writer.WriteUInt32(0);
    writer.WriteUInt32(uTime);
    writer.WriteUInt32(~kKeepAliveWord);
    writer.SetPos(uLengthPos);
    writer.WriteUInt32(writer.GetLength());
    return Send(aBuffer, writer.GetLength()) == static_cast<int>(writer.GetLength());
}

void AndroidCommandChannel::SyncDeviceTimeStamp()
{
    const uint32_t uTimeStamp = m_uDeviceTimeStamp;
    CHANNEL_DEBUG() << "=============== SyncDeviceTimeStamp[" << uTimeStamp << "]";
    unsigned char aBuffer[kSmallMessage] = {};
    PacketWriter writer(aBuffer, sizeof(aBuffer));
    writer.WriteUInt32(kDeviceStateWord);
    const uint32_t uLengthPos = writer.GetPos();
    writer.WriteUInt32(0);
    writer.WriteUInt32(2);
    writer.WriteUInt32(uTimeStamp);
    writer.WriteUInt32(~kDeviceStateWord);
    writer.SetPos(uLengthPos);
    writer.WriteUInt32(writer.GetLength());
    Send(aBuffer, writer.GetLength());
}

void AndroidCommandChannel::RequestDeviceState()
{
    CHANNEL_DEBUG() << "=============== RequestDeviceState ====";
    unsigned char aBuffer[kSmallMessage] = {};
    PacketWriter writer(aBuffer, sizeof(aBuffer));
    writer.WriteUInt32(kDeviceStateWord);
    const uint32_t uLengthPos = writer.GetPos();
    writer.WriteUInt32(0);
    writer.WriteUInt32(3);
    writer.WriteUInt32(~kDeviceStateWord);
    writer.SetPos(uLengthPos);
    writer.WriteUInt32(writer.GetLength());
    Send(aBuffer, writer.GetLength());
}

void AndroidCommandChannel::SwitchDeviceState(uint32_t uState)
{
    CHANNEL_DEBUG() << "=============== SwitchDeviceState ==== " << uState;
    std::vector<unsigned char> buffer(kLargeMessage, 0);
    PacketWriter writer(buffer.data(), kLargeMessage);
    writer.WriteUInt32(kDeviceStateWord);
    const uint32_t uLengthPos = writer.GetPos();
    writer.WriteUInt32(0);
    writer.WriteUInt32(4);
    writer.WriteUInt32(m_uDeviceTimeStamp);
    writer.WriteUInt32(uState);

    // List A: the selected keys of the requested state.
    uint32_t uCountPos = writer.GetPos();
    uint32_t uCount = 0;
    writer.WriteUInt32(0);
    if (uState < kStateCount)
    {
        for (uint32_t uKey = 1; uKey < kKeyCount; ++uKey)
        {
            if (!m_aStates[uState][uKey].bSelected)
                continue;
            writer.WriteUInt32(uKey);
            writer.WriteUInt32(m_aStates[uState][uKey].uValue);
            ++uCount;
        }
    }
    uint32_t uEndPos = writer.GetPos();
    writer.SetPos(uCountPos);
    writer.WriteUInt32(uCount);
    writer.SetPos(uEndPos);

    // List B: the selected keys of every other state.
    uCountPos = writer.GetPos();
    uCount = 0;
    writer.WriteUInt32(0);
    for (uint32_t uOther = 1; uOther < kStateCount; ++uOther)
    {
        if (uOther == uState)
            continue;
        for (uint32_t uKey = 1; uKey < kKeyCount; ++uKey)
        {
            if (!m_aStates[uOther][uKey].bSelected)
                continue;
            writer.WriteUInt32(uOther);
            writer.WriteUInt32(uKey);
            writer.WriteUInt32(m_aStates[uOther][uKey].uValue);
            ++uCount;
        }
    }
    uEndPos = writer.GetPos();
    writer.SetPos(uCountPos);
    writer.WriteUInt32(uCount);
    writer.SetPos(uEndPos);

    writer.WriteUInt32(~kDeviceStateWord);
    writer.SetPos(uLengthPos);
    writer.WriteUInt32(writer.GetLength());
    Send(buffer.data(), writer.GetLength());
}

bool AndroidCommandChannel::GetClientLocalInfoData(const std::string& strClientId, const std::string& strClientName)
{
    CHANNEL_DEBUG() << "=============== GetClientLocalInfoData ====";
    std::vector<unsigned char> buffer(kLargeMessage, 0);
    PacketWriter writer(buffer.data(), kLargeMessage);
    writer.WriteUInt32(kClientInfoWord);
    const uint32_t uLengthPos = writer.GetPos();
    writer.WriteUInt32(0);
    writer.WriteString(strClientId);
    writer.WriteString(std::string());
    writer.WriteString(strClientName);
    writer.WriteUInt16(0x1403);
    writer.WriteUInt32(1);
    writer.WriteUInt16(1);
    writer.WriteUInt16(0);
    writer.WriteUInt16(0);
    writer.WriteUInt16(0);
    writer.WriteUInt32(0);
    writer.WriteString(std::string());
    writer.WriteUInt32(~kClientInfoWord);
    writer.SetPos(uLengthPos);
    writer.WriteUInt32(writer.GetLength());
    if (writer.IsFailed())
    {
        // Ids longer than the message buffer: a cut frame would be worse than none.
        CHANNEL_DEBUG() << "GetClientLocalInfoData: client id or name too long";
        return false;
    }
    Send(buffer.data(), writer.GetLength());
    return true;
}

uint32_t AndroidCommandChannel::GetStateValue(uint32_t uState, uint32_t uKey) const
{
    if (uState >= kStateCount || uKey >= kKeyCount)
        return 0;
    return m_aStates[uState][uKey].uValue;
}

void AndroidCommandChannel::MarkKey(uint32_t uState, uint32_t uKey)
{
    // Entries naming states or keys outside the table are ignored.
    if (uState < kStateCount && uKey < kKeyCount)
        m_aStates[uState][uKey].uValue = 1;
}

uint32_t AndroidCommandChannel::ProcessReceived(unsigned char* pBuffer, uint32_t uKept, uint32_t uRead)
{
    if (uKept > kReceiveBufferSize)
        uKept = kReceiveBufferSize;
    if (uRead > kReceiveBufferSize - uKept)
        uRead = kReceiveBufferSize - uKept;
    const uint32_t uTotal = uKept + uRead;
    uint32_t uPos = 0;
    for (;;)
    {
        if (m_nPendingStart < 0)
        {
            if (m_bResync)
                uPos = FindFrameStart(pBuffer, uPos, uTotal);
            if (uTotal - uPos < 9)
                break;
            const uint32_t uLength = LoadUInt32(pBuffer + uPos + 4);
            if (!IsPlausibleLength(uLength))
            {
                // Such a frame would never move the position on, or never fit
                // the buffer: the framing is lost. The rest of the bad frame
                // may still arrive, so look for the next frame start instead
                // of trusting whatever follows the dropped bytes.
                CHANNEL_DEBUG() << "Android Command Channel: frame length " << uLength
                                << " refused, looking for the next frame";
                m_bResync = true;
                ++uPos;
                continue;
            }
            m_nPendingStart = static_cast<int>(uPos);
            m_uPendingLength = uLength;
        }
        const uint32_t uStart = static_cast<uint32_t>(m_nPendingStart);
        if (uStart + m_uPendingLength > uTotal)
        {
            // A start whose frame has not completed must not hold back a
            // whole frame that has already arrived behind it (a cut frame).
            const uint32_t uWhole = FindWholeFrame(pBuffer, uStart + 1, uTotal);
            if (uWhole == uTotal)
                break;
            m_nPendingStart = -1;
            uPos = uWhole;
            continue;
        }
        m_nPendingStart = -1;
        if (!IsWholeFrame(pBuffer + uStart, m_uPendingLength))
        {
            // A cut or corrupt frame, or a chance match while searching:
            // skipping its length could swallow the frames behind it, so
            // search on from the next byte.
            m_bResync = true;
            uPos = uStart + 1;
            continue;
        }
        m_bResync = false;
        if ((LoadUInt32(pBuffer + uStart) & 0xFFFF) == 0x0337)
            HandleMessage(pBuffer + uStart, m_uPendingLength);
        uPos = uStart + m_uPendingLength;
    }
    if (uPos > 0)
    {
        std::memmove(pBuffer, pBuffer + uPos, uTotal - uPos);
        if (m_nPendingStart >= 0)
            m_nPendingStart -= static_cast<int>(uPos);
    }
    return uTotal - uPos;
}

void AndroidCommandChannel::HandleMessage(const unsigned char* pData, uint32_t uLength)
{
    PacketReader frame(pData, uLength);
    const uint32_t uFirst = frame.ReadUInt32();
    const uint32_t uLengthWord = frame.ReadUInt32();
    frame.SetPos(uLength - 4);
    const uint32_t uLast = frame.ReadUInt32();
    if (frame.IsFailed() || (uFirst & kFamilyBits) != kFamilyBits || uLengthWord != uLength || uLast != ~uFirst)
        return;

    // The body without the last word: counted lists must end before it.
    PacketReader body(pData, uLength - 4);
    body.SetPos(8);
    const uint32_t uCommand = body.ReadUInt32();
    CHANNEL_DEBUG() << "recv Command: " << uCommand;

    std::vector<Triple> entries;
    if (uCommand == 1)
    {
        const uint32_t uTimeStamp = body.ReadUInt32();
        const uint32_t uState = body.ReadUInt32();
        ReadEntries(body, 2, entries, uState);
        ReadEntries(body, 3, entries, 0);
        if (body.IsFailed())
        {
            CHANNEL_DEBUG() << "state report dropped: " << body.GetFailedCheck();
            return;
        }
        const uint32_t uPrevious = m_uDeviceState;
        m_uDeviceTimeStamp = uTimeStamp;
        m_uDeviceState = uState;
        for (const Triple& entry : entries)
            MarkKey(entry.uState, entry.uKey);
        if (uPrevious != 1 && uState == 1 && m_fnReady)
            m_fnReady();
    }
    else if (uCommand == 2)
    {
        body.ReadUInt32();
        const uint32_t uTimeStamp = body.ReadUInt32();
        if (body.IsFailed())
        {
            CHANNEL_DEBUG() << "time stamp dropped: " << body.GetFailedCheck();
            return;
        }
        m_uDeviceTimeStamp = uTimeStamp;
    }
    else if (uCommand == 3)
    {
        const uint32_t uTimeStamp = body.ReadUInt32();
        const uint32_t uState = body.ReadUInt32();
        ReadEntries(body, 3, entries, 0);
        if (body.IsFailed())
        {
            CHANNEL_DEBUG() << "state answer dropped: " << body.GetFailedCheck();
            return;
        }
        m_uDeviceTimeStamp = uTimeStamp;
        m_uDeviceState = uState;
        for (const Triple& entry : entries)
            MarkKey(entry.uState, entry.uKey);
        SyncDeviceTimeStamp();
        if (uState != 1)
            SwitchDeviceState(1);
        else if (m_fnReady)
            m_fnReady();
    }
}

void AndroidCommandChannel::ReceiveLoop()
{
    m_receiveThreadId = std::this_thread::get_id();
    unsigned char aBuffer[kReceiveBufferSize];
    uint32_t uKept = 0;
    // After the peer has closed, the socket stays readable with nothing to
    // read; the loop then idles instead of spinning until Close.
    bool bPeerClosed = false;
    bool bLostReported = false;
    uint32_t uLastKeepAlive = 0;
    uint32_t uConnection = m_uConnection;
    // Once aborted nothing more can be read or sent: the loop ends instead of
    // spinning on waits that return at once, until Close joins it.
    while (m_bRunning && !m_socket.IsAborted())
    {
        int nRead = -1;
        int nError = 0;
        bool bIdle = false;
        if constexpr (kBuild.bCommandReconnect)
        {
            // The lock is not fair: a sender waiting for it goes first.
            for (int i = 0; i < 50 && m_nSendersWaiting > 0 && m_bRunning; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                // A reconnect in Send and a read never overlap.
                std::lock_guard<std::mutex> lock(m_sendMutex);
                if (uConnection != m_uConnection)
                {
                    // Bytes kept from the previous connection belong to no frame.
                    uConnection = m_uConnection;
                    uKept = 0;
                    m_nPendingStart = -1;
                    m_bResync = false;
                    bPeerClosed = false;
                }
                if (bPeerClosed || !m_socket.IsConnected())
                    bIdle = true;
                else if (m_socket.CanRead(10))
                {
                    nRead = m_socket.Read(aBuffer + uKept, static_cast<int>(kReceiveBufferSize - uKept));
                    nError = errno;
                }
            }
        }
        else
        {
            if (bPeerClosed)
                bIdle = true;
            else if (m_socket.CanRead(10))
            {
                nRead = m_socket.Read(aBuffer + uKept, static_cast<int>(kReceiveBufferSize - uKept));
                nError = errno;
            }
        }
        if (bIdle)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A read that finds nothing after all is no loss; a reset or any
        // other failure of the connection is.
        const bool bFailed = nRead < 0 && !bIdle && nError != 0 && nError != EAGAIN && nError != EWOULDBLOCK
            && nError != EINTR;
        if (nRead == 0 || bFailed)
        {
            CHANNEL_DEBUG() << "Android Command Channel: "
                            << (nRead == 0 ? "peer closed the connection" : "connection failed");
            bPeerClosed = true;
            // The owner hears of it once: it has no other way to learn that
            // the device has gone.
            if (!bLostReported && m_fnLost && m_bRunning)
            {
                bLostReported = true;
                m_fnLost();
            }
        }
        if (nRead > 0)
            uKept = ProcessReceived(aBuffer, uKept, static_cast<uint32_t>(nRead));

        if constexpr (kBuild.bCommandKeepAlive)
        {
            const uint32_t uNow = static_cast<uint32_t>(std::time(nullptr));
            if (uLastKeepAlive == 0 || uNow - uLastKeepAlive >= 4)
            {
                uLastKeepAlive = uNow;
                SendKeeyAlive(uNow);
            }
        }
    }
}
