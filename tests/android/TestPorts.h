#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <cstdint>

namespace testports
{

// A loopback port that nothing listens on right now.
inline uint16_t FreePort()
{
    const int nSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    uint16_t uPort = 0;
    if (bind(nSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
    {
        socklen_t nLength = sizeof(addr);
        if (getsockname(nSocket, reinterpret_cast<sockaddr*>(&addr), &nLength) == 0)
            uPort = ntohs(addr.sin_port);
    }
    close(nSocket);
    return uPort;
}

// Threads of this process right now.
inline int ThreadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace testports
