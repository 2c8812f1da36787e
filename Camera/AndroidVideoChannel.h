#pragma once

#include "Camera/TcpSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Cuts the video byte stream into units: a 32-byte header (payload length N
// at offset 16, little-endian), N payload bytes, a 4-byte trailer.
// Kept apart from the socket so that it can be fed bytes directly.
class AndroidVideoFramer
{
public:
    using UnitCallback = std::function<void(const unsigned char* pData, uint32_t uLength)>;

    static constexpr uint32_t kHeaderSize = 32;
    static constexpr uint32_t kTrailerSize = 4;
    // Largest N accepted. A 4K H.264 picture (level 5.2: at most 36864
    // macroblocks of at most 400 bytes each, plus emulation prevention and
    // parameter sets) stays well below 32 MiB.
    static constexpr uint32_t kMaxPayload = 32u * 1024u * 1024u;

    enum Result
    {
        NeedMore,        // keep reading into GetReadTarget()
        HeaderComplete,  // a payload is now expected: read it at once
        UnitDelivered,   // a whole unit went to the callback
        Broken           // a header promised more than kMaxPayload: the stream is given up
    };

    AndroidVideoFramer() = default;
    ~AndroidVideoFramer();
    AndroidVideoFramer(const AndroidVideoFramer&) = delete;
    AndroidVideoFramer& operator=(const AndroidVideoFramer&) = delete;

    // Awaits a header again (a new connection); the payload buffer stays.
    void Reset();
    // Where the next read goes and how many bytes it may store there.
    unsigned char* GetReadTarget();
    uint32_t GetReadRoom() const;
    // Accounts for uCount bytes just stored at GetReadTarget().
    Result OnBytesRead(uint32_t uCount, const UnitCallback& fnCallback);

    bool IsAwaitingHeader() const { return m_nPayloadExpected == 0; }
    bool IsBroken() const { return m_bBroken; }
    int GetPayloadCapacity() const { return m_nPayloadCapacity; }

private:
    unsigned char m_aHeader[kHeaderSize] = {};
    int m_nHeaderReceived = 0;
    unsigned char* m_pPayload = nullptr;
    int m_nPayloadCapacity = 0;
    int m_nPayloadExpected = 0;  // N + 4 while a payload is read, 0 while a header is awaited
    int m_nPayloadReceived = 0;
    uint32_t m_uPayloadLength = 0;
    bool m_bBroken = false;
};

// The video connection to the device: its own receive thread hands each
// complete unit to the unit callback (pointer valid during the call only).
class AndroidVideoChannel
{
public:
    using UnitCallback = AndroidVideoFramer::UnitCallback;
    using LostCallback = std::function<void()>;

    AndroidVideoChannel();
    ~AndroidVideoChannel();
    AndroidVideoChannel(const AndroidVideoChannel&) = delete;
    AndroidVideoChannel& operator=(const AndroidVideoChannel&) = delete;

    // fnLost runs on the receive thread once when the stream ends: the peer
    // closes the connection (a picture cut short included), the connection
    // fails, or a header promises more than any unit. The connection attempt
    // ends after TcpSocket::kConnectTimeoutMs.
    bool Connect(const char* pAddress, uint16_t uPort, UnitCallback fnCallback, LostCallback fnLost = nullptr);
    // Joins the receive thread (at most 40 ms plus a callback in progress),
    // then closes the socket. Never call it from the unit callback.
    void Close();
    bool IsConnected() const { return m_bConnected; }
    // From any thread: a connection attempt or wait in progress ends at once
    // and none is made any more, so that Close returns without waiting.
    void Abort() { m_socket.Abort(); }
    // On the receive thread (in fnLost): the stream ended because a header
    // announced a unit above kMaxPayload, or one that could not be allocated.
    bool IsStreamBroken() const { return m_framer.IsBroken(); }

    // Capacity of the payload buffer; only meaningful while no thread runs.
    int GetPayloadCapacity() const { return m_framer.GetPayloadCapacity(); }

private:
    void ReceiveLoop();
    // One read into the framer; false when the stream has ended.
    bool ReadInto();

    std::string m_strAddress;
    uint16_t m_uPort = 0;
    bool m_bConnected = false;
    TcpSocket m_socket;
    std::thread* m_pThread = nullptr;
    std::atomic<bool> m_bRunning{false};
    UnitCallback m_fnCallback;
    LostCallback m_fnLost;
    AndroidVideoFramer m_framer;
};
