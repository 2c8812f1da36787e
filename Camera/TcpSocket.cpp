#include "Camera/TcpSocket.h"

#include <QDebug>
#include <QLoggingCategory>

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Silent unless switched on (QT_LOGGING_RULES="pavilux.socket.debug=true"):
// a streaming channel would otherwise log every wait that times out.
Q_LOGGING_CATEGORY(lcTcpSocket, "pavilux.socket", QtInfoMsg)

namespace
{
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}
} // namespace

TcpSocket::TcpSocket()
{
    m_nAbortEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TcpSocket::~TcpSocket()
{
    Close();
    if (m_nAbortEvent >= 0)
        ::close(m_nAbortEvent);
}

void TcpSocket::Abort()
{
    m_bAborted = true;
    if (m_nAbortEvent >= 0)
    {
        const uint64_t uOne = 1;
        // Stays readable: nobody reads it until ClearAbort.
        (void)!::write(m_nAbortEvent, &uOne, sizeof(uOne));
    }
}

void TcpSocket::ClearAbort()
{
    m_bAborted = false;
    if (m_nAbortEvent >= 0)
    {
        uint64_t uCount = 0;
        (void)!::read(m_nAbortEvent, &uCount, sizeof(uCount));
    }
}

int TcpSocket::WaitFor(short nEvents, int nTimeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;)
    {
        if (m_bAborted)
            return 0;
        pollfd aFds[2] = {{m_nSocket, nEvents, 0}, {m_nAbortEvent, POLLIN, 0}};
        int nWait = MsLeft(deadline);
        // Without an event descriptor the abort flag is looked at now and then.
        if (m_nAbortEvent < 0 && nWait > 50)
            nWait = 50;
        const int nResult = ::poll(aFds, m_nAbortEvent >= 0 ? 2 : 1, nWait);
        if (nResult < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (m_bAborted || (m_nAbortEvent >= 0 && (aFds[1].revents & POLLIN)))
            return 0;
        if (aFds[0].revents != 0)
            return 1;
        if (MsLeft(deadline) == 0)
            return 0;
    }
}

bool TcpSocket::Connect(const char* pAddress, uint16_t uPort, int nTimeoutMs)
{
    if (m_nSocket != -1 || m_bAborted)
        return false;
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uPort);
    if (!pAddress || !*pAddress || uPort == 0 || ::inet_aton(pAddress, &remote.sin_addr) == 0)
        return false;

    // Non-blocking, so that the attempt has a time-out of its own and a
    // signal cannot leave it half done.
    const int nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (nSocket < 0)
        return false;
    m_nSocket = nSocket;

    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    bool bOk = ::bind(nSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
    if (bOk)
    {
        int nResult = ::connect(nSocket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));
        if (nResult != 0 && errno == EISCONN)
            nResult = 0;
        if (nResult != 0 && (errno == EINPROGRESS || errno == EINTR || errno == EALREADY))
        {
            // The attempt goes on in the background; its outcome is the
            // socket's pending error once it is writable.
            if (WaitFor(POLLOUT, nTimeoutMs) > 0)
            {
                int nError = 0;
                socklen_t nLength = sizeof(nError);
                nResult = ::getsockopt(nSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) == 0 && nError == 0 ? 0 : -1;
            }
            else
            {
                qCDebug(lcTcpSocket).nospace().noquote()
                    << "Socket[" << nSocket << "] connect " << pAddress << ":" << uPort
                    << (m_bAborted ? " aborted" : " timed out");
            }
        }
        bOk = nResult == 0;
    }
    if (!bOk)
    {
        ::close(nSocket);
        m_nSocket = -1;
        return false;
    }
    m_bConnected = true;
    qCDebug(lcTcpSocket).nospace().noquote()
        << "Socket[" << m_nSocket << "] connect " << pAddress << ":" << uPort << " is success";
    return true;
}

bool TcpSocket::CanRead(unsigned int uTimeoutMs)
{
    if (m_nSocket == -1)
        return false;
    const int nTimeout = uTimeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(uTimeoutMs);
    const int nResult = WaitFor(POLLIN, nTimeout);
    if (nResult < 0)
    {
        qCDebug(lcTcpSocket) << "poll error";
        return false;
    }
    if (nResult > 0)
        return true;
    qCDebug(lcTcpSocket) << "Can Read time out";
    return false;
}

int TcpSocket::Read(void* pBuffer, int nSize)
{
    if (m_nSocket == -1 || !pBuffer || nSize < 0)
        return -1;
    ssize_t nRead;
    do
        nRead = ::recv(m_nSocket, pBuffer, static_cast<size_t>(nSize), MSG_DONTWAIT);
    while (nRead < 0 && errno == EINTR);
    return static_cast<int>(nRead);
}

int TcpSocket::Write(const void* pData, int nSize)
{
    if (m_nSocket == -1 || !pData || nSize < 0)
        return -1;
    // A frame cut short would break the peer's framing: the rest follows as
    // soon as there is room. MSG_NOSIGNAL: a peer that has gone gives -1
    // (EPIPE), not SIGPIPE. A peer that stops reading fills the buffer: wait
    // a little for room, never for as long as the peer likes.
    const char* pBytes = static_cast<const char*>(pData);
    int nDone = 0;
    while (nDone < nSize)
    {
        const ssize_t nSent =
            ::send(m_nSocket, pBytes + nDone, static_cast<size_t>(nSize - nDone), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nSent > 0)
        {
            nDone += static_cast<int>(nSent);
            continue;
        }
        if (nSent < 0 && errno == EINTR)
            continue;
        if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT, kWriteTimeoutMs) > 0)
            continue;
        break;
    }
    return nDone > 0 || nSize == 0 ? nDone : -1;
}

bool TcpSocket::PauseUnlessAborted(int nMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nMs);
    while (!m_bAborted)
    {
        const int nLeft = MsLeft(deadline);
        if (nLeft == 0)
            return true;
        if (m_nAbortEvent < 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(nLeft, 10)));
            continue;
        }
        pollfd fd = {m_nAbortEvent, POLLIN, 0};
        if (::poll(&fd, 1, nLeft) > 0)
            break;
    }
    return false;
}

void TcpSocket::Close()
{
    if (m_nSocket == -1)
        return;
    ::close(m_nSocket);
    m_nSocket = -1;
    m_bConnected = false;
}
