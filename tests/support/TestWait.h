#pragma once

// Waiting in a test for something another thread brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace testwait
{
// Polls fnDone until it holds or nTimeoutMs have passed; whether it held.
inline bool WaitFor(const std::function<bool()>& fnDone, int nTimeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (fnDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fnDone();
}
} // namespace testwait
