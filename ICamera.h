#pragma once

// A picture source. Frames are 32-bit BGRA (QImage::Format_ARGB32 on a
// little-endian machine), rows of width * 4 bytes, top row first. The buffer
// belongs to the camera and stays locked from a successful GetFrame until the
// matching ReleaseFrame.
//
// The order of the operations is fixed. There is deliberately no virtual
// destructor: a camera is ended only through Release().
class ICamera
{
public:
    virtual bool GetFrame(unsigned char** ppBuffer, int* pnSize, int* pnWidth, int* pnHeight) = 0;
    virtual void ReleaseFrame() = 0;
    virtual bool IsOpened() = 0;
    virtual void Release() = 0;

    // Control operations: true means the camera performed the control,
    // false means the caller should apply its software fallback.
    virtual bool Auto() = 0;
    virtual bool LedOn() = 0;
    virtual bool LedOff() = 0;
    virtual bool ZoomIn() = 0;
    virtual bool ZoomOut() = 0;
    virtual bool Brighten() = 0;
    virtual bool Darken() = 0;
    virtual bool FocusFar() = 0;
    virtual bool FocusNear() = 0;
    virtual bool Rotate() = 0;
    virtual bool Mirror() = 0;
    virtual bool Negative() = 0;
    virtual bool BlackWhite() = 0;
    virtual bool SpareControl() = 0;
    virtual bool Freeze() = 0;
    virtual bool Mosaic() = 0;
    virtual bool StopAdjust() = 0;

protected:
    ~ICamera() = default;
};
