/*
 * The constructor opens the listening socket and starts a thread that does the accepting and
 * sending, so the port is known before a client exists. The owner's thread and the sender share an
 * atomic stop flag, an atomic count of units and the table of send times. That table has no lock,
 * so Reserve must be called before the client connects.
 */
#pragma once

// A stand-in for the device's video port: accepts one connection on the
// loopback interface and sends units framed as the device does (32-byte
// header with the length at offset 16, payload, 4-byte trailer) at a fixed
// rate, noting when each unit's last byte went out.

#include "android/BenchStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

class BenchVideoServer
{
public:
    using Clock = std::chrono::steady_clock;

    // The units are kept by reference and must outlive the server.
    BenchVideoServer(const std::vector<benchstream::Unit>& units, int nFps, bool bLoop)
        : m_units(units), m_nFps(nFps), m_bLoop(bLoop)
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        int nOn = 1;
        setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_nListen, 1);
        socklen_t nLength = sizeof(addr);
        // The address was bound with port 0, so the system picked a free port, which is read back
        // here.
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLength);
        m_uPort = ntohs(addr.sin_port);
        m_thread = std::thread(&BenchVideoServer::Run, this);
    }

    ~BenchVideoServer()
    {
        m_bStop = true;
        // Wakes a thread still waiting in accept, without which the join would not return when no
        // client ever came.
        shutdown(m_nListen, SHUT_RDWR);
        m_thread.join();
        close(m_nListen);
    }

    uint16_t Port() const { return m_uPort; }
    uint64_t Sent() const { return m_uSent; }
    void Stop() { m_bStop = true; }
    // Time the last byte of unit n (counted over loops) was written.
    Clock::time_point SentAt(size_t n) const { return n < m_sentAt.size() ? m_sentAt[n] : Clock::time_point(); }
    // Sets how many units get a time; later ones are sent but not noted.
    void Reserve(size_t n) { m_sentAt.resize(n); }

private:
    void Run()
    {
        const int nClient = accept(m_nListen, nullptr, nullptr);
        if (nClient < 0)
            return;
        int nOn = 1;
        // Without this, the short last segment of a unit could be held back and distort the
        // measured times.
        setsockopt(nClient, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
        const auto interval = std::chrono::nanoseconds(1000000000LL / m_nFps);
        auto next = Clock::now();
        std::vector<unsigned char> frame;
        size_t n = 0;
        while (!m_bStop)
        {
            if (n >= m_units.size() && !m_bLoop)
                break;
            // Looping wraps around: with 3 units, n = 4 sends unit 1 again.
            const benchstream::Unit& unit = m_units[n % m_units.size()];
            frame.assign(32, 0);
            const uint32_t uLength = uint32_t(unit.size());
            std::memcpy(frame.data() + 16, &uLength, 4);   // little-endian machine
            frame.insert(frame.end(), unit.begin(), unit.end());
            frame.insert(frame.end(), 4, 0);
            std::this_thread::sleep_until(next);
            // Advances from the schedule and not from the current time, so one late unit does not
            // shift those after it.
            next += interval;
            size_t uDone = 0;
            while (uDone < frame.size() && !m_bStop)
            {
                // May take only part of the frame, hence the loop. With MSG_NOSIGNAL a closed
                // connection gives an error here instead of ending the process.
                const ssize_t nWritten = send(nClient, frame.data() + uDone, frame.size() - uDone, MSG_NOSIGNAL);
                if (nWritten <= 0)
                {
                    m_bStop = true;
                    break;
                }
                uDone += size_t(nWritten);
            }
            if (n < m_sentAt.size())
                m_sentAt[n] = Clock::now();
            ++n;
            // Raised after the time is stored, so a reader that sees the count above n can read
            // the time of unit n.
            m_uSent = n;
        }
        close(nClient);
    }

    const std::vector<benchstream::Unit>& m_units;
    int m_nFps;
    bool m_bLoop;
    int m_nListen = -1;
    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_uSent{0};
    std::vector<Clock::time_point> m_sentAt;
    std::thread m_thread;
};
