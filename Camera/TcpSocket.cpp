#include "Camera/TcpSocket.h"

#include <QDebug>
#include <QLoggingCategory>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// Own category so that the per-poll time-out lines can be filtered
// ("pavilux.socket.debug=false") without silencing the channels.
Q_LOGGING_CATEGORY(lcTcpSocket, "pavilux.socket")

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    Close();
}

bool TcpSocket::Connect(const char* pAddress, uint16_t uPort)
{
    if (m_nSocket != -1)
        return false;
    int nSocket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (nSocket < 0)
        return false;

    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uPort);
    bool bOk = ::bind(nSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0
        && pAddress && *pAddress && uPort != 0
        && ::inet_aton(pAddress, &remote.sin_addr) != 0;
    if (bOk)
    {
        int nResult;
        do
            nResult = ::connect(nSocket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));
        while (nResult != 0 && errno == EINTR);
        bOk = nResult == 0;
    }
    if (!bOk)
    {
        ::close(nSocket);
        m_nSocket = -1;
        return false;
    }
    m_nSocket = nSocket;
    m_bConnected = true;
    qCDebug(lcTcpSocket).nospace().noquote()
        << "Socket[" << m_nSocket << "] connect " << pAddress << ":" << uPort << " is success";
    return true;
}

bool TcpSocket::CanRead(unsigned int uTimeoutMs)
{
    if (m_nSocket == -1)
        return false;
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(m_nSocket, &readSet);
    timeval timeout;
    timeout.tv_sec = uTimeoutMs / 1000;
    timeout.tv_usec = (uTimeoutMs % 1000) * 1000;
    const int nResult = ::select(m_nSocket + 1, &readSet, nullptr, nullptr, &timeout);
    if (nResult < 0)
    {
        qCDebug(lcTcpSocket) << "select error";
        return false;
    }
    if (nResult > 0 && FD_ISSET(m_nSocket, &readSet))
        return true;
    qCDebug(lcTcpSocket) << "Can Read time out";
    return false;
}

int TcpSocket::Read(void* pBuffer, int nSize)
{
    if (m_nSocket == -1 || !pBuffer || nSize < 0)
        return -1;
    return static_cast<int>(::recv(m_nSocket, pBuffer, static_cast<size_t>(nSize), 0));
}

int TcpSocket::Write(const void* pData, int nSize)
{
    if (m_nSocket == -1 || !pData || nSize < 0)
        return -1;
    // MSG_NOSIGNAL: a peer that has gone gives -1 (EPIPE), not SIGPIPE.
    return static_cast<int>(::send(m_nSocket, pData, static_cast<size_t>(nSize), MSG_NOSIGNAL));
}

void TcpSocket::Close()
{
    if (m_nSocket == -1)
        return;
    ::close(m_nSocket);
    m_nSocket = -1;
    m_bConnected = false;
}
