#pragma once

#include "ICamera.h"
#include "ICameraControls.h"
#include "ICameraNotify.h"
#include "ICameraStatus.h"

#include <string>

class MacCamera;
class StandardCameraControls;

// A local USB camera read through the capture service and controlled by
// vendor commands, or, when it has no vendor extension unit, through its
// standard controls (read once, when it opens). Created and opened by the device manager, ended with
// Release(). When the camera is unplugged its capture stops: IsOpened()
// turns false and the last picture stays; the device manager opens the
// camera afresh once it is back.
class AVFoundationCamera final : public ICamera, public ICameraStatus, public ICameraControls, public ICameraNotify
{
public:
    AVFoundationCamera();
    ~AVFoundationCamera();

    AVFoundationCamera(const AVFoundationCamera&) = delete;
    AVFoundationCamera& operator=(const AVFoundationCamera&) = delete;

    // Opens the video device at nIndex (the one of strUniqueID where given)
    // and starts it; false when it cannot.
    bool Open(int nIndex, int nVendorID, int nProductID, const std::string& strUniqueID = std::string());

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
    void SetFrameListener(IFrameListener* pListener) override;

private:
    struct CaptureHandle
    {
        MacCamera* pCamera = nullptr;
    };

    // Writes the command byte to the camera's control address.
    void SendCommand(unsigned char uCommand);

    CaptureHandle* m_pCaptureHandle = nullptr;
    // The standard controls of a camera without the vendor unit; else null.
    StandardCameraControls* m_pStandard = nullptr;
    unsigned char* m_pFrameBuffer = nullptr;
    int m_nBufferSize = 0;
    bool m_bNegative = true;
};
