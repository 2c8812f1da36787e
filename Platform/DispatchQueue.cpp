/*
 * A worker thread takes tasks from a mutex-guarded deque and runs them with the mutex released, so
 * a task may itself queue more. Destruction joins the worker only after it has emptied the deque.
 */
#include "Platform/DispatchQueue.h"

#include <pthread.h>

namespace Platform
{
namespace
{
thread_local const std::string* t_pCurrentLabel = nullptr;
}

DispatchQueue::DispatchQueue(const char* pLabel)
    : m_strLabel(pLabel ? pLabel : "")
{
    // Started once all members are constructed, because Run uses them at once.
    m_thread = std::thread(&DispatchQueue::Run, this);
    // Named from here so that the name is there once the queue exists.
    // Thread names are limited to 15 characters.
    pthread_setname_np(m_thread.native_handle(), m_strLabel.substr(0, 15).c_str());
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, or the worker could test its condition, miss this change and sleep
        // through the notify.
        m_bStopping = true;
    }
    m_cvWork.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DispatchQueue::Async(std::function<void()> fnTask)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queTasks.push_back(std::move(fnTask));
    }
    m_cvWork.notify_one();
}

void DispatchQueue::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A task must not call this on its own queue: m_bBusy stays true until that task returns.
    m_cvIdle.wait(lock, [this] { return m_queTasks.empty() && !m_bBusy; });
}

std::string DispatchQueue::CurrentLabel()
{
    return t_pCurrentLabel ? *t_pCurrentLabel : std::string();
}

void DispatchQueue::Run()
{
    t_pCurrentLabel = &m_strLabel;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_cvWork.wait(lock, [this] { return m_bStopping || !m_queTasks.empty(); });
        if (m_queTasks.empty())
            break;  // stopping and drained
        std::function<void()> fnTask = std::move(m_queTasks.front());
        m_queTasks.pop_front();
        // Keeps Flush waiting while the last task runs, though the deque is already empty.
        m_bBusy = true;
        lock.unlock();
        fnTask();
        fnTask = nullptr;  // captured references die on this thread, outside the lock
        lock.lock();
        m_bBusy = false;
        if (m_queTasks.empty())
            m_cvIdle.notify_all();
    }
    m_cvIdle.notify_all();
}
} // namespace Platform
