/*
 * Plays a video input by storing what a test sets up and handing back results without hardware.
 * Start keeps the two sinks; PushSample and Unplug then call them on the caller's thread until
 * Stop drops them. Property writes are recorded in order, and that order picks each one's result.
 * One mutex guards the running state, sinks, subtype and records, while the public set-up fields
 * other than the results list are read without it. ScopedVideoInputs installs a lister that
 * returns the current device list.
 */
#include "doubles/FakeVideoInput.h"

#include <algorithm>

namespace Win32
{
FakeVideoInput::FakeVideoInput(std::u16string strName)
    : m_strName(std::move(strName))
{
}

bool FakeVideoInput::GetFriendlyName(std::u16string* pName) const
{
    if (!m_bNameReadable)
        return false;
    *pName = m_strName;
    return true;
}

GUID FakeVideoInput::CurrentSubtype() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentSubtype;
}

void FakeVideoInput::CurrentSize(int* pnWidth, int* pnHeight) const
{
    *pnWidth = 640;
    *pnHeight = 480;
}

bool FakeVideoInput::SetSubtype(const GUID& subtype)
{
    // Refused requests count too: with the default YUY2 and MJPG list, asking for another subtype
    // raises the count, returns false and leaves the current subtype as it was.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nSetSubtypeCount;
    if (std::find(m_vecSubtypes.begin(), m_vecSubtypes.end(), subtype) == m_vecSubtypes.end())
        return false;
    m_currentSubtype = subtype;
    return true;
}

bool FakeVideoInput::Start(SampleSink fnSink, DeviceLostSink fnLost)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Start without a Stop between fails and leaves the first pair of sinks in place.
    if (m_bStartFails || m_bRunning)
        return false;
    m_fnSink = std::move(fnSink);
    m_fnLost = std::move(fnLost);
    m_bRunning = true;
    return true;
}

void FakeVideoInput::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = false;
    m_fnSink = nullptr;
    m_fnLost = nullptr;
}

bool FakeVideoInput::Unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bRunning)
        return false;
    // The callback runs with the mutex held, so it must not call Stop or another locking method of
    // this object.
    if (m_fnLost)
        m_fnLost();
    // Samples end with the device; it stays started until Stop.
    m_fnSink = nullptr;
    // Clearing both sinks makes later PushSample calls return false, and a repeated Unplug return
    // true without reporting the loss again.
    m_fnLost = nullptr;
    return true;
}

bool FakeVideoInput::PushSample(const std::vector<uint8_t>& vecData)
{
    // The lock is held through the delivery, as a streaming thread's Stop waits for it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bRunning || !m_fnSink)
        return false;
    m_fnSink(vecData.data(), vecData.size());
    return true;
}

bool FakeVideoInput::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRunning;
}

int FakeVideoInput::SetSubtypeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSetSubtypeCount;
}

HRESULT FakeVideoInput::NodeProperty(const GUID& propSet, ULONG nId, ULONG nFlags, ULONG nNodeId, void* pData,
                                     ULONG nDataLength, ULONG* pnBytesReturned)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FakePropertyCall call{propSet, nId, nFlags, nNodeId, {}};
    if (pData)
        call.vecData.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + nDataLength);
    // The index is taken before the call is added, so the first call uses result 0. With one
    // result set, the second call has index 1 and gets S_OK.
    const size_t nIndex = m_vecCalls.size();
    m_vecCalls.push_back(call);
    if (pnBytesReturned)
        *pnBytesReturned = 0;
    return nIndex < m_vecPropertyResults.size() ? m_vecPropertyResults[nIndex] : S_OK;
}

std::vector<FakePropertyCall> FakeVideoInput::PropertyCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecCalls;
}

void FakeVideoInput::ClearPropertyCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecCalls.clear();
    // Results are matched by call number, which restarts at 0 here, so a test sets new results
    // after clearing.
    m_vecPropertyResults.clear();
}

ScopedVideoInputs::ScopedVideoInputs(std::vector<VideoInputDeviceRef> vecDevices)
    : m_pDevices(std::make_shared<std::vector<VideoInputDeviceRef>>(std::move(vecDevices))),
      m_pMutex(std::make_shared<std::mutex>())
{
    // The lister shares ownership of list and mutex instead of capturing this, so a copy of it
    // stays usable after this object is gone.
    auto pDevices = m_pDevices;
    auto pMutex = m_pMutex;
    SetVideoInputLister([pDevices, pMutex] {
        std::lock_guard<std::mutex> lock(*pMutex);
        return *pDevices;
    });
}

ScopedVideoInputs::~ScopedVideoInputs()
{
    SetVideoInputLister(nullptr);
}

void ScopedVideoInputs::Set(std::vector<VideoInputDeviceRef> vecDevices)
{
    std::lock_guard<std::mutex> lock(*m_pMutex);
    *m_pDevices = std::move(vecDevices);
}
} // namespace Win32
