#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Platform
{
// A serial queue: tasks run one after another, in the order given, on one
// worker thread of the queue's own. The thread carries the queue's label as
// its name so that a debugger shows where a callback runs.
class DispatchQueue
{
public:
    explicit DispatchQueue(const char* pLabel);
    // Runs the tasks still queued, then ends the worker thread.
    ~DispatchQueue();

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    void Async(std::function<void()> fnTask);
    // Returns once every task given before the call has run.
    void Flush();
    const std::string& Label() const { return m_strLabel; }

    // Label of the queue whose worker runs the calling thread; empty elsewhere.
    static std::string CurrentLabel();

private:
    void Run();

    std::string m_strLabel;
    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    std::deque<std::function<void()>> m_queTasks;
    bool m_bBusy = false;
    bool m_bStopping = false;
    std::thread m_thread;
};

using DispatchQueueRef = std::shared_ptr<DispatchQueue>;

inline DispatchQueueRef dispatch_queue_create(const char* pLabel)
{
    return std::make_shared<DispatchQueue>(pLabel);
}
} // namespace Platform
