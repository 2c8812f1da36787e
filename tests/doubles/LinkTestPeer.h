#pragma once

// A loopback TCP peer for the link tests: listens on 127.0.0.1, accepts one
// client at a time and reads and writes with time limits.

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>
#include <QVector>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class LinkTestPeer
{
public:
    LinkTestPeer()
    {
        m_nListen = ::socket(AF_INET, SOCK_STREAM, 0);
        int nOne = 1;
        ::setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(m_nListen, 4);
        socklen_t nLen = sizeof(addr);
        ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_uPort = ntohs(addr.sin_port);
    }
    ~LinkTestPeer()
    {
        CloseClient();
        CloseListener();
    }

    uint16_t Port() const { return m_uPort; }
    // The accepted connection's descriptor, -1 without one.
    int ClientSocket() const { return m_nClient; }

    bool Accept(int nTimeoutMs = 3000)
    {
        if (m_nListen < 0)
            return false;
        pollfd pfd = {m_nListen, POLLIN, 0};
        if (::poll(&pfd, 1, nTimeoutMs) <= 0)
            return false;
        CloseClient();
        m_nClient = ::accept(m_nListen, nullptr, nullptr);
        int nOne = 1;
        ::setsockopt(m_nClient, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        return m_nClient >= 0;
    }

    bool Send(const QByteArray& data)
    {
        int nDone = 0;
        while (nDone < data.size())
        {
            const ssize_t n = ::send(m_nClient, data.constData() + nDone, data.size() - nDone, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            nDone += static_cast<int>(n);
        }
        return true;
    }

    // Sends the pieces as separate writes with a pause between them, so that
    // the receiver sees them in separate reads.
    bool SendPieces(const QByteArray& data, const QVector<int>& pieces, int nPauseMs = 30)
    {
        int nPos = 0;
        for (int nPiece : pieces)
        {
            if (!Send(data.mid(nPos, nPiece)))
                return false;
            nPos += nPiece;
            QThread::msleep(nPauseMs);
        }
        return nPos >= data.size() || Send(data.mid(nPos));
    }

    // Reads exactly nCount bytes, or what came before the time limit.
    QByteArray ReadExactly(int nCount, int nTimeoutMs = 3000)
    {
        QByteArray result;
        QElapsedTimer timer;
        timer.start();
        while (result.size() < nCount)
        {
            const int nLeft = nTimeoutMs - static_cast<int>(timer.elapsed());
            if (nLeft <= 0)
                break;
            pollfd pfd = {m_nClient, POLLIN, 0};
            if (::poll(&pfd, 1, nLeft) <= 0)
                break;
            char aBuffer[4096];
            const ssize_t n = ::recv(m_nClient, aBuffer, std::min<int>(sizeof(aBuffer), nCount - result.size()), 0);
            if (n <= 0)
                break;
            result.append(aBuffer, static_cast<int>(n));
        }
        return result;
    }

    // One frame of the command protocol (first word, length, ...), or an
    // empty array when none came in time.
    QByteArray ReadFrame(int nTimeoutMs = 3000)
    {
        QByteArray head = ReadExactly(8, nTimeoutMs);
        if (head.size() < 8)
            return QByteArray();
        const uint32_t uLength = Word(head, 4);
        if (uLength < 8 || uLength > 65536)
            return head;
        return head + ReadExactly(static_cast<int>(uLength) - 8, nTimeoutMs);
    }

    // The next frame that is not a keep-alive.
    QByteArray ReadFrameSkippingKeepAlive(int nTimeoutMs = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;)
        {
            const int nLeft = nTimeoutMs - static_cast<int>(timer.elapsed());
            if (nLeft <= 0)
                return QByteArray();
            QByteArray frame = ReadFrame(nLeft);
            if (frame.size() < 4 || Word(frame, 0) != 0x7FFA0323u)
                return frame;
        }
    }

    // True when the client sent nothing but keep-alives for nMs.
    bool StaysQuiet(int nMs)
    {
        return ReadFrameSkippingKeepAlive(nMs).isEmpty();
    }

    void CloseClient()
    {
        if (m_nClient >= 0)
            ::close(m_nClient);
        m_nClient = -1;
    }
    // Closes the client with a reset: the other side's next write fails at once.
    void ResetClient()
    {
        if (m_nClient >= 0)
        {
            linger reset = {1, 0};
            ::setsockopt(m_nClient, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        }
        CloseClient();
    }
    void CloseListener()
    {
        if (m_nListen >= 0)
            ::close(m_nListen);
        m_nListen = -1;
    }

    static uint32_t Word(const QByteArray& data, int nOffset)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData()) + nOffset;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    static QByteArray Le32(uint32_t uValue)
    {
        QByteArray result(4, 0);
        for (int i = 0; i < 4; ++i)
            result[i] = static_cast<char>(uValue >> (8 * i));
        return result;
    }
    // A frame: first word, length, the body words, the complement of the first word.
    static QByteArray Frame(uint32_t uFirst, const QVector<uint32_t>& body)
    {
        QByteArray result = Le32(uFirst) + Le32(static_cast<uint32_t>(12 + 4 * body.size()));
        for (uint32_t uWord : body)
            result += Le32(uWord);
        return result + Le32(~uFirst);
    }

private:
    int m_nListen = -1;
    int m_nClient = -1;
    uint16_t m_uPort = 0;
};

// A loopback listener whose accept queue is full: listen with backlog 0 and
// connections left unaccepted, so that a further connection attempt gets no
// answer at all (its SYN is dropped), as from a host that drops them.
class FullListener
{
public:
    FullListener()
    {
        m_nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(m_nListen, 0);
        socklen_t nLen = sizeof(addr);
        ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_uPort = ntohs(addr.sin_port);
        // Fill the queue until an attempt stays unanswered.
        for (int i = 0; i < 8; ++i)
        {
            const int nFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(nFiller, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            m_vecFillers.push_back(nFiller);
            pollfd pfd = {nFiller, POLLOUT, 0};
            if (::poll(&pfd, 1, 100) == 0)
            {
                m_bFull = true;
                break;
            }
        }
    }
    ~FullListener()
    {
        for (int nFiller : m_vecFillers)
            ::close(nFiller);
        if (m_nListen >= 0)
            ::close(m_nListen);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    uint16_t Port() const { return m_uPort; }
    // False when the queue could not be filled (the test cannot run here).
    bool IsFull() const { return m_bFull; }
    // Takes one queued connection, if there is one, making room for one more.
    bool AcceptOne()
    {
        pollfd pfd = {m_nListen, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            return false;
        const int nClient = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (nClient < 0)
            return false;
        m_vecFillers.push_back(nClient);
        return true;
    }

private:
    int m_nListen = -1;
    uint16_t m_uPort = 0;
    bool m_bFull = false;
    QVector<int> m_vecFillers;
};
