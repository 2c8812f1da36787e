#pragma once

#include <mutex>

// Told by a camera that it has published a new picture. Called on the
// camera's own thread (decoder, capture queue, sample grabber) right after
// the picture can be read with GetFrame; it must return at once and must not
// call the camera back.
class IFrameListener
{
public:
    virtual void OnFramePublished() = 0;

protected:
    ~IFrameListener() = default;
};

// What a camera may offer beside ICamera and ICameraStatus: it tells when a
// new picture is there, so the view shows it as it arrives instead of on its
// next poll. A camera offers it by deriving from it; the view finds it with
// dynamic_cast. Called from the GUI thread only.
class ICameraNotify
{
public:
    // Sets the one listener, or none with null. Once it returns the previous
    // listener is not called any more.
    virtual void SetFrameListener(IFrameListener* pListener) = 0;

protected:
    ~ICameraNotify() = default;
};

// The cameras' side: the listener and the lock that keeps it alive while it
// is called.
class FrameNotifier
{
public:
    void Set(IFrameListener* pListener)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pListener = pListener;
    }
    void Notify()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pListener)
            m_pListener->OnFramePublished();
    }

private:
    std::mutex m_mutex;
    IFrameListener* m_pListener = nullptr;
};
