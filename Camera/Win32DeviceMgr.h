#pragma once

#include "Camera/CombinedDeviceMgr.h"
#include "Platform/DirectShow.h"

#include <string>
#include <vector>

// A camera of the system's video input category.
struct VideoInputInfo
{
    std::string strName;                          // the friendly name, UTF-8
    std::string strPath;                          // the device path, UTF-8; empty when there is none
    Win32::IBaseFilter* pSourceFilter = nullptr;  // referenced; null when it could not be bound
};

// The cameras of the video input category in the system's order. COM is
// initialised for the creating thread while the list lives.
class VideoInputList
{
public:
    VideoInputList();  // enumerates at once
    ~VideoInputList();
    VideoInputList(const VideoInputList&) = delete;
    VideoInputList& operator=(const VideoInputList&) = delete;

    // Builds the list again; without a device enumerator it stays as it was.
    void Enumerate();
    int Size() const { return static_cast<int>(m_vecEntries.size()); }
    const VideoInputInfo& At(int nIndex) const { return m_vecEntries[static_cast<size_t>(nIndex)]; }

    // Longest friendly name taken, in UTF-16 units.
    static constexpr int kMaxNameUnits = 511;

private:
    void Clear();

    std::vector<VideoInputInfo> m_vecEntries;
    bool m_bComInitialized = false;
};

// The device manager of the Windows build: the video input cameras, then the
// Android device attached over USB. There is no network camera here.
class Win32DeviceMgr : public CombinedDeviceMgr
{
public:
    Win32DeviceMgr();
    // With the given discovery (taken over), for tests; null: the build's own.
    explicit Win32DeviceMgr(AndroidUsbDevices* pAndroidDevices);
    ~Win32DeviceMgr() override;

private:
    void EnumerateLocalCameras() override;
    int LocalCount() const override { return m_pVideoInputs->Size(); }
    const std::string& LocalName(int nIndex) const override { return m_pVideoInputs->At(nIndex).strName; }
    const std::string& LocalId(int nIndex) const override { return m_pVideoInputs->At(nIndex).strPath; }
    ICamera* CreateLocalCamera(int nIndex, int nReserved) override;

    VideoInputList* m_pVideoInputs = nullptr;
};
