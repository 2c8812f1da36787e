#include "Camera/AndroidVideoChannel.h"

#include <QDebug>
#include <QLoggingCategory>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

// Silent unless switched on: QT_LOGGING_RULES="pavilux.android.video.debug=true".
Q_LOGGING_CATEGORY(lcVideoChannel, "pavilux.android.video", QtInfoMsg)

AndroidVideoFramer::~AndroidVideoFramer()
{
    delete[] m_pPayload;
}

void AndroidVideoFramer::Reset()
{
    m_nHeaderReceived = 0;
    m_nPayloadExpected = 0;
    m_nPayloadReceived = 0;
    m_uPayloadLength = 0;
    m_bBroken = false;
}

unsigned char* AndroidVideoFramer::GetReadTarget()
{
    if (m_nPayloadExpected == 0)
        return m_aHeader + m_nHeaderReceived;
    return m_pPayload + m_nPayloadReceived;
}

uint32_t AndroidVideoFramer::GetReadRoom() const
{
    if (m_bBroken)
        return 0;
    if (m_nPayloadExpected == 0)
        return kHeaderSize - static_cast<uint32_t>(m_nHeaderReceived);
    return static_cast<uint32_t>(m_nPayloadExpected - m_nPayloadReceived);
}

AndroidVideoFramer::Result AndroidVideoFramer::OnBytesRead(uint32_t uCount, const UnitCallback& fnCallback)
{
    if (m_bBroken)
        return Broken;
    if (uCount > GetReadRoom())
        uCount = GetReadRoom();

    if (m_nPayloadExpected == 0)
    {
        m_nHeaderReceived += static_cast<int>(uCount);
        if (m_nHeaderReceived < static_cast<int>(kHeaderSize))
            return NeedMore;
        const uint32_t uLength = static_cast<uint32_t>(m_aHeader[16]) | (static_cast<uint32_t>(m_aHeader[17]) << 8)
            | (static_cast<uint32_t>(m_aHeader[18]) << 16) | (static_cast<uint32_t>(m_aHeader[19]) << 24);
        if (uLength > kMaxPayload)
        {
            // No way to find the next header in an unframed stream: give it up
            // rather than allocate what a corrupt length asks for.
            m_bBroken = true;
            m_nHeaderReceived = 0;
            return Broken;
        }
        const int nExpected = static_cast<int>(uLength + kTrailerSize);
        if (m_nPayloadCapacity < nExpected)
        {
            delete[] m_pPayload;
            m_pPayload = new (std::nothrow) unsigned char[static_cast<size_t>(nExpected)];
            m_nPayloadCapacity = m_pPayload ? nExpected : 0;
            if (!m_pPayload)
            {
                m_bBroken = true;
                m_nHeaderReceived = 0;
                return Broken;
            }
        }
        m_uPayloadLength = uLength;
        m_nPayloadExpected = nExpected;
        m_nPayloadReceived = 0;
        m_nHeaderReceived = 0;
        return HeaderComplete;
    }

    m_nPayloadReceived += static_cast<int>(uCount);
    if (m_nPayloadReceived < m_nPayloadExpected)
        return NeedMore;
    if (fnCallback)
        fnCallback(m_pPayload, m_uPayloadLength);
    m_nPayloadExpected = 0;
    m_nPayloadReceived = 0;
    m_nHeaderReceived = 0;
    return UnitDelivered;
}

AndroidVideoChannel::AndroidVideoChannel() = default;

AndroidVideoChannel::~AndroidVideoChannel()
{
    Close();
}

bool AndroidVideoChannel::Connect(const char* pAddress, uint16_t uPort, UnitCallback fnCallback, LostCallback fnLost)
{
    if (!pAddress || !*pAddress || uPort == 0 || m_bConnected)
        return false;
    m_strAddress = pAddress;
    m_uPort = uPort;
    m_framer.Reset();
    if (!m_socket.Connect(pAddress, uPort))
    {
        qCDebug(lcVideoChannel).nospace().noquote() << "Android Video Channel connect fiale, addr: " << pAddress << ":" << uPort;
        return false;
    }
    m_bConnected = true;
    m_bRunning = true;
    m_fnCallback = std::move(fnCallback);
    m_fnLost = std::move(fnLost);
    m_pThread = new std::thread(&AndroidVideoChannel::ReceiveLoop, this);
    qCDebug(lcVideoChannel) << "Android Video Channel connected";
    return true;
}

void AndroidVideoChannel::Close()
{
    if (m_pThread)
    {
        if (m_bRunning)
        {
            m_bRunning = false;
            m_pThread->join();
        }
        else if (m_pThread->joinable())
        {
            m_pThread->join();
        }
        delete m_pThread;
        m_pThread = nullptr;
    }
    if (m_bConnected)
    {
        m_socket.Close();
        m_bConnected = false;
    }
}

bool AndroidVideoChannel::ReadInto()
{
    const int nRead = m_socket.Read(m_framer.GetReadTarget(), static_cast<int>(m_framer.GetReadRoom()));
    if (nRead < 0)
    {
        // Nothing there after all leaves the framing where it was; a reset
        // or another failure ends the stream.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    if (nRead == 0)
        return false;
    if (m_framer.OnBytesRead(static_cast<uint32_t>(nRead), m_fnCallback) == AndroidVideoFramer::HeaderComplete)
    {
        // Ask for the whole payload right away, but only if bytes are there:
        // a blocking read on a silent peer would keep Close waiting.
        if (m_framer.GetReadRoom() > 0 && m_socket.CanRead(0))
        {
            const int nPayload = m_socket.Read(m_framer.GetReadTarget(), static_cast<int>(m_framer.GetReadRoom()));
            if (nPayload == 0 || (nPayload < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
            if (nPayload > 0)
                m_framer.OnBytesRead(static_cast<uint32_t>(nPayload), m_fnCallback);
        }
    }
    return true;
}

void AndroidVideoChannel::ReceiveLoop()
{
    bool bStreamOver = false;
    // Once aborted every wait returns at once: the loop ends instead of
    // spinning until Close joins it.
    while (m_bRunning && !m_socket.IsAborted())
    {
        if (bStreamOver)
        {
            // The peer has closed (or sent a length beyond any unit): nothing
            // more will come on this connection. Idle instead of spinning on
            // an always-readable end of stream, until Close.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!m_socket.CanRead(40))
            continue;
        if (!ReadInto())
        {
            qCDebug(lcVideoChannel) << "Android Video Channel: peer closed the connection";
            bStreamOver = true;
        }
        else if (m_framer.IsBroken())
        {
            qCDebug(lcVideoChannel) << "Android Video Channel: unit length above" << AndroidVideoFramer::kMaxPayload
                                    << "bytes, stream dropped";
            bStreamOver = true;
        }
        // The owner hears of it once; a Close of ours is no loss.
        if (bStreamOver && m_fnLost && m_bRunning)
            m_fnLost();
    }
}
