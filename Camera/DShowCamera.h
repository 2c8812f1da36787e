#pragma once

#include "Camera/MjpegDecoder.h"
#include "ICamera.h"
#include "ICameraControls.h"
#include "ICameraNotify.h"
#include "ICameraStatus.h"
#include "Platform/DirectShow.h"

#include <cstdint>
#include <mutex>

class StandardCameraControls;

// The local camera of the Windows build. A filter graph (camera source ->
// sample grabber -> null renderer) hands Motion-JPEG samples to the grabber
// callback on the streaming thread; the newest ones are kept in a two-slot
// exchange and the current one is decoded only when a frame is asked for.
// Hardware controls are vendor commands written to the camera's extension
// unit; a camera without that unit is driven through its standard controls
// (IAMCameraControl, IAMVideoProcAmp), read once when it opens.
//
// An unplugged camera is noticed through the graph's EC_DEVICE_LOST event:
// IsOpened() turns false, and the camera object is not used again (the
// device manager opens the camera afresh once it is back).
//
// The grabber callback is a member object of the camera: ICamera::Release and
// IUnknown::Release share a name but not a result, so one class cannot carry
// both. Its reference count does not govern the camera's life.
class DShowCamera final : public ICamera, public ICameraStatus, public ICameraControls, public ICameraNotify
{
public:
    DShowCamera();

    // Builds and runs the graph for this source filter (a reference is
    // taken); false leaves what was made for Release. nReserved is not used.
    bool Open(Win32::IBaseFilter* pSourceFilter, int nReserved);

    bool GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight) override;
    void ReleaseFrame() override;
    bool IsOpened() override;
    void Release() override;
    bool Auto() override;
    bool LedOn() override;
    bool LedOff() override;
    bool ZoomIn() override;
    bool ZoomOut() override;
    bool Brighten() override;
    bool Darken() override;
    bool FocusFar() override;
    bool FocusNear() override;
    bool Rotate() override;
    bool Mirror() override;
    bool Negative() override;
    bool BlackWhite() override;
    bool SpareControl() override;
    bool Freeze() override;
    bool Mosaic() override;
    bool StopAdjust() override;

    uint64_t GetFrameSequence() override;
    bool CanControl(int nCode) override;
    void SetFrameListener(IFrameListener* pListener) override { m_notifier.Set(pListener); }

    // The grabber's view of this camera.
    Win32::ISampleGrabberCB* SampleGrabberCallback() { return &m_callback; }

    // Extension unit of the vendor commands: property set and id.
    static const Win32::GUID kVendorPropertySet;
    static constexpr Win32::ULONG kVendorPropertyId = 4;

private:
    class GrabberCallback final : public Win32::ISampleGrabberCB
    {
    public:
        explicit GrabberCallback(DShowCamera* pCamera) : m_pCamera(pCamera) {}
        Win32::HRESULT QueryInterface(const Win32::IID& iid, void** ppv) override;
        Win32::ULONG AddRef() override { return 2; }
        Win32::ULONG Release() override { return 1; }
        Win32::HRESULT SampleCB(double dSampleTime, Win32::IMediaSample* pSample) override;
        Win32::HRESULT BufferCB(double dSampleTime, Win32::BYTE* pBuffer, Win32::LONG nBufferLen) override;

    private:
        DShowCamera* m_pCamera;
    };

    ~DShowCamera();
    void TearDown();
    Win32::HRESULT OnSample(Win32::IMediaSample* pSample);
    // Makes the waiting sample current when there is one; under the lock.
    bool AdvanceLocked();
    bool SendCommand(unsigned char cCommand);
    bool SendVendorWrite(const unsigned char arrData[4]);
    // The vendor property answers a read on the vendor node.
    bool HasVendorUnit();
    // Reads or writes (KSPROPERTY_TYPE_GET / _SET) the vendor property's 4 bytes.
    bool VendorProperty(Win32::ULONG uFlags, unsigned char arrBytes[4]);
    // The node the vendor writes go to; false when the topology cannot be read.
    bool FindVendorNode(Win32::DWORD* pdwNodeId);

    Win32::IBaseFilter* m_pSourceFilter = nullptr;
    Win32::IBaseFilter* m_pGrabberFilter = nullptr;
    Win32::IBaseFilter* m_pNullRenderer = nullptr;
    Win32::IGraphBuilder* m_pGraph = nullptr;
    Win32::ICaptureGraphBuilder2* m_pCaptureBuilder = nullptr;
    Win32::ISampleGrabber* m_pSampleGrabber = nullptr;
    Win32::IMediaControl* m_pMediaControl = nullptr;
    Win32::IMediaEvent* m_pMediaEvent = nullptr;
    Win32::IMediaSample* m_pSamples[2] = {nullptr, nullptr};
    int m_nCurrentIndex = -1;
    uint64_t m_nSampleCount = 0;  // samples that arrived; under the lock
    uint64_t m_arrSerial[2] = {0, 0};  // which arrival each slot holds; under the lock
    // The last decoded picture, handed out again while its sample stays
    // current (an unplugged camera's last one, or a camera slower than the
    // view's polling). GUI thread only.
    uint64_t m_nDecodedSerial = 0;
    unsigned char* m_pDecoded = nullptr;
    int m_nDecodedSize = 0;
    int m_nDecodedWidth = 0;
    int m_nDecodedHeight = 0;
    std::mutex m_mutexSamples;
    bool m_bRunning = false;
    MjpegDecoder* m_pDecoder = nullptr;
    bool m_bNegativeToggle = true;
    // The standard controls of a camera without the vendor unit; else null.
    StandardCameraControls* m_pStandard = nullptr;
    bool m_bComInitialized = false;
    GrabberCallback m_callback;
    FrameNotifier m_notifier;
};
