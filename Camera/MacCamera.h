#pragma once

#include "Platform/CaptureService.h"

#include <memory>

class CaptureDelegate;
class IFrameListener;
class UVCCameraControl;

// The capture pipeline of one local camera: device, input, a BGRA video
// output whose frames go to a CaptureDelegate on the "cameraQueue" queue,
// the session running them, and the camera's vendor control.
class MacCamera
{
public:
    MacCamera();
    ~MacCamera();

    MacCamera(const MacCamera&) = delete;
    MacCamera& operator=(const MacCamera&) = delete;

    // Opens the video device at nIndex and starts its capture. Returns this
    // object, or null after deleting it when the device is missing, in use
    // by another application or cannot be opened. Use as
    // (new MacCamera)->init(...).
    // With strUniqueID given, the device of that identity is opened even if
    // the list has changed since nIndex was read; none when it is gone.
    MacCamera* init(int nIndex, int nVendorID, int nProductID, const std::string& strUniqueID = std::string());
    // -1 while the capture runs; otherwise asks the output for this size
    // (when both are non-zero), starts the capture and returns 0.
    int start_capturing(int nWidth, int nHeight);
    // 0 while the capture runs, -1 otherwise.
    int is_capturing();
    // The delegate's read_frame; -1 without a delegate.
    int read_frame(unsigned char* pBuffer, int* pnBufSize, int* pnWidth, int* pnHeight);
    // Stops the capture and lets go of input, output, session and device.
    void free();
    // Frames delivered to the delegate so far.
    uint64_t frame_count() const;
    // Told on the capture queue of every frame the delegate keeps.
    void set_frame_listener(IFrameListener* pListener);

    UVCCameraControl* control() { return m_pControl.get(); }

private:
    Platform::CaptureDeviceRef m_pDevice;
    Platform::CaptureDeviceInputRef m_pInput;
    std::shared_ptr<CaptureDelegate> m_pDelegate;
    Platform::CaptureVideoDataOutputRef m_pOutput;
    std::unique_ptr<Platform::CaptureSession> m_pCapture;
    std::unique_ptr<UVCCameraControl> m_pControl;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
