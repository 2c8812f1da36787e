// The listening end of a forward made by the stand-in adb (FakeAdb.h), as
// adb's server holds one: bound to 127.0.0.1:<local port>, every connection
// relayed to 127.0.0.1:<target port> (the device's service, played by the
// device simulator), or closed at once when the target is 0 or refuses, as
// adb does when nothing listens on the device.
//
//   pavilux-test-adbforward LOCAL TARGET [--retry]
//
// Exits 1 when the port cannot be bound (--retry: tries for 1 s, for a
// rebind right after the old listener was killed). Otherwise prints the
// process id of the listener, which runs on in a session of its own (kill
// its process group to drop the forward with its connections), and exits 0.
// A listener ends by itself after 15 minutes, so that none outlives a
// crashed test for long.

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr unsigned kLifetimeS = 900;

int Connect(int nPort)
{
    if (nPort <= 0)
        return -1;
    const int nSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (nSocket < 0 || ::connect(nSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        if (nSocket >= 0)
            ::close(nSocket);
        return -1;
    }
    return nSocket;
}

// Copies both ways until both sides have ended.
void Relay(int nClient, int nTarget)
{
    int arrFrom[2] = {nClient, nTarget};
    int arrTo[2] = {nTarget, nClient};
    bool arrOpen[2] = {true, true};
    char arrBuffer[65536];
    while (arrOpen[0] || arrOpen[1])
    {
        pollfd arrPoll[2];
        int nCount = 0;
        int arrWhich[2];
        for (int i = 0; i < 2; ++i)
            if (arrOpen[i])
            {
                arrPoll[nCount] = {arrFrom[i], POLLIN, 0};
                arrWhich[nCount++] = i;
            }
        if (::poll(arrPoll, static_cast<nfds_t>(nCount), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int k = 0; k < nCount; ++k)
        {
            if (!arrPoll[k].revents)
                continue;
            const int i = arrWhich[k];
            const ssize_t nRead = ::read(arrFrom[i], arrBuffer, sizeof(arrBuffer));
            if (nRead <= 0)
            {
                if (nRead < 0 && errno != EINTR && errno != ECONNRESET)
                    return;
                arrOpen[i] = false;
                ::shutdown(arrTo[i], SHUT_WR);
                continue;
            }
            for (ssize_t nDone = 0; nDone < nRead;)
            {
                const ssize_t nWritten = ::write(arrTo[i], arrBuffer + nDone, static_cast<size_t>(nRead - nDone));
                if (nWritten <= 0)
                    return;
                nDone += nWritten;
            }
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const int nLocal = std::atoi(argv[1]);
    const int nTarget = std::atoi(argv[2]);
    const bool bRetry = argc > 3;
    if (nLocal <= 0 || nLocal > 65535)
        return 1;

    const int nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int nOn = 1;
    ::setsockopt(nListen, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nLocal));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bBound = false;
    for (int nTry = 0; nTry < (bRetry ? 50 : 1) && !bBound; ++nTry)
    {
        bBound = ::bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (!bBound && bRetry)
            ::usleep(20000);
    }
    if (!bBound || ::listen(nListen, 16) != 0)
        return 1;

    std::fflush(stdout);
    const pid_t nPid = ::fork();
    if (nPid < 0)
        return 1;
    if (nPid > 0)
    {
        std::printf("%d\n", static_cast<int>(nPid));
        return 0;
    }
    ::setsid();
    const int nNull = ::open("/dev/null", O_RDWR);
    ::dup2(nNull, 0);
    ::dup2(nNull, 1);
    ::dup2(nNull, 2);
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    ::alarm(kLifetimeS);
    for (;;)
    {
        const int nClient = ::accept(nListen, nullptr, nullptr);
        if (nClient < 0)
        {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (::fork() == 0)
        {
            ::close(nListen);
            ::alarm(kLifetimeS);
            const int nTargetSocket = Connect(nTarget);
            if (nTargetSocket >= 0)
                Relay(nClient, nTargetSocket);
            ::_exit(0);
        }
        ::close(nClient);
    }
}
