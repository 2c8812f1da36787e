#pragma once

// What a camera's control buttons can do for it, beside ICamera, whose
// operations are fixed. The control panel shows the buttons of controls a
// camera cannot perform as disabled. A camera offers it by deriving from both
// interfaces; it is found with dynamic_cast. GUI thread only, like ICamera.
class ICameraControls
{
public:
    // False when the operation of this control code (ControlCodes.h) can do
    // nothing on this camera.
    virtual bool CanControl(int nCode) = 0;

protected:
    ~ICameraControls() = default;
};
