#pragma once

#include <atomic>
#include <cstdint>

// IPv4 TCP client with a readiness wait. No buffering, no framing, no
// threads; the owner serialises Connect, CanRead, Read, Write and Close.
//
// Every wait is bounded and can be cut short from another thread with
// Abort(), so an owner never waits on a peer that drops connection attempts
// or stays silent. Descriptors are close-on-exec (a started tool must not
// keep a connection open) and waits use poll (no descriptor-number limit).
// Writing to a connection the peer has closed returns -1 and never raises
// the broken-pipe signal.
class TcpSocket
{
public:
    // A connection attempt that has not completed by then has failed.
    static constexpr int kConnectTimeoutMs = 3000;
    // A write waits at most this long for room in the send buffer.
    static constexpr int kWriteTimeoutMs = 50;

    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // pAddress: dotted IPv4 text, no name lookup. False when a descriptor
    // already exists, on bad arguments, when the connection fails or does
    // not complete within nTimeoutMs, or once aborted.
    bool Connect(const char* pAddress, uint16_t uPort, int nTimeoutMs = kConnectTimeoutMs);
    // True when data or the end of the stream can be read without blocking;
    // false on time-out, error, abort, or without a descriptor.
    bool CanRead(unsigned int uTimeoutMs);
    // One receive call that never blocks: bytes received, 0 when the peer
    // has closed, -1 on error or when nothing is there.
    int Read(void* pBuffer, int nSize);
    // Sends every byte, waiting at most kWriteTimeoutMs whenever the send
    // buffer stays full: bytes sent (fewer only when the peer stopped reading,
    // the connection failed or an abort came), -1 when none could be sent.
    int Write(const void* pData, int nSize);
    void Close();
    bool IsConnected() const { return m_bConnected; }

    // From any thread: a Connect or CanRead in progress returns false at
    // once, and so does every later one until ClearAbort().
    void Abort();
    void ClearAbort();
    bool IsAborted() const { return m_bAborted; }
    // Waits nMs unless an abort comes first (or has come); false then.
    bool PauseUnlessAborted(int nMs);

private:
    // Waits for nEvents on the socket or the abort; >0 ready, 0 time-out or
    // abort, <0 error.
    int WaitFor(short nEvents, int nTimeoutMs);

    int m_nSocket = -1;
    int m_nAbortEvent = -1;   // eventfd, readable once aborted
    bool m_bConnected = false;
    std::atomic<bool> m_bAborted{false};
};
