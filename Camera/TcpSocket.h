#pragma once

#include <cstdint>

// Blocking IPv4 TCP client with a readiness wait. No buffering, no framing,
// no threads, no lock: the owner serialises its calls.
// Writing to a connection the peer has closed returns -1 and never raises
// the broken-pipe signal.
class TcpSocket
{
public:
    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // pAddress: dotted IPv4 text, no name lookup. False when a descriptor
    // already exists, on bad arguments or when the connection fails.
    bool Connect(const char* pAddress, uint16_t uPort);
    // True when data or the end of the stream can be read without blocking.
    bool CanRead(unsigned int uTimeoutMs);
    // One receive call: bytes received, 0 when the peer has closed, -1 on error.
    int Read(void* pBuffer, int nSize);
    // One send call: bytes accepted or -1. Short sends are not retried.
    int Write(const void* pData, int nSize);
    void Close();
    bool IsConnected() const { return m_bConnected; }

private:
    int m_nSocket = -1;
    bool m_bConnected = false;
};
