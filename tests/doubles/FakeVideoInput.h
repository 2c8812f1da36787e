#pragma once

// Test double of a video input: identity, formats, failures at each step,
// samples pushed by the test (delivered at once on the pushing thread while
// the graph runs) and a record of every extension-unit property written.
// Install a list of them with ScopedVideoInputs.

#include "Platform/DirectShow.h"

#include <mutex>

namespace Win32
{
struct FakePropertyCall
{
    GUID propSet;
    ULONG nId;
    ULONG nFlags;
    ULONG nNodeId;
    std::vector<uint8_t> vecData;
};

class FakeVideoInput : public VideoInputDevice
{
public:
    explicit FakeVideoInput(std::u16string strName);

    bool HasPropertyBag() const override { return m_bPropertyBag; }
    bool GetFriendlyName(std::u16string* pName) const override;
    bool GetDevicePath(std::u16string* pPath) const override
    {
        *pPath = m_strDevicePath;
        return !m_strDevicePath.empty();
    }
    bool CanBind() const override { return m_bCanBind; }
    bool HasCapturePin() const override { return m_bCapturePin; }
    GUID StreamMajorType() const override { return m_majorType; }
    GUID CurrentSubtype() const override;
    void CurrentSize(int* pnWidth, int* pnHeight) const override;
    bool SetSubtype(const GUID& subtype) override;
    bool Start(SampleSink fnSink, DeviceLostSink fnLost) override;
    void Stop() override;
    std::vector<GUID> NodeTypes() const override { return m_vecNodeTypes; }
    HRESULT NodeProperty(const GUID& propSet, ULONG nId, ULONG nFlags, ULONG nNodeId, void* pData,
                         ULONG nDataLength, ULONG* pnBytesReturned) override;

    // Set-up, before the device is used.
    bool m_bPropertyBag = true;
    std::u16string m_strDevicePath;   // none when empty
    bool m_bNameReadable = true;
    bool m_bCanBind = true;
    bool m_bCapturePin = true;
    GUID m_majorType = MEDIATYPE_Video;
    std::vector<GUID> m_vecSubtypes{MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MJPG};  // offered
    bool m_bStartFails = false;
    std::vector<GUID> m_vecNodeTypes;
    // Results of the property writes in order; past the end: S_OK.
    std::vector<HRESULT> m_vecPropertyResults;

    // Delivers a sample when running; false when not.
    bool PushSample(const std::vector<uint8_t>& vecData);
    // The device goes away while running: reports the loss, delivers no more.
    bool Unplug();
    bool IsRunning() const;
    int SetSubtypeCount() const;
    std::vector<FakePropertyCall> PropertyCalls() const;
    void ClearPropertyCalls();

private:
    std::u16string m_strName;
    mutable std::mutex m_mutex;
    GUID m_currentSubtype = MEDIASUBTYPE_YUY2;
    int m_nSetSubtypeCount = 0;
    SampleSink m_fnSink;
    DeviceLostSink m_fnLost;
    bool m_bRunning = false;
    std::vector<FakePropertyCall> m_vecCalls;
};
using FakeVideoInputRef = std::shared_ptr<FakeVideoInput>;

// Makes the video input category list exactly these devices for its lifetime.
class ScopedVideoInputs
{
public:
    explicit ScopedVideoInputs(std::vector<VideoInputDeviceRef> vecDevices);
    ~ScopedVideoInputs();
    void Set(std::vector<VideoInputDeviceRef> vecDevices);

private:
    std::shared_ptr<std::vector<VideoInputDeviceRef>> m_pDevices;
    std::shared_ptr<std::mutex> m_pMutex;
};
} // namespace Win32
