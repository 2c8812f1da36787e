#pragma once

// The camera buttons on a USB camera without the vendor extension unit: its
// standard camera terminal and processing unit controls (zoom, focus and its
// auto switch, brightness, auto exposure, auto white balance), reached
// through each build's own path (IStdControlAccess).
//
//   zoom in/out, focus far/near (held): the control moves through its range
//     in about 3 s end to end while the button is held (continuous zoom where
//     the camera has it, else steps of the absolute value on a timer) and
//     stops on release or at the range's end; focus turns manual first;
//   brighter/darker: one step of about 1/16 of brightness's range;
//   auto: focus, exposure and white balance back to automatic.
//
// What the camera has and its ranges are read once, when the object is made;
// a control's value is read at each press and after each set, since another
// program or the camera's own buttons may move it and the camera rounds and
// clamps what it is given. A range that allows a single value counts as no
// control. A refused set is
// handled as the camera answers, once: an inactive control gets its auto
// switch turned off, a value out of range is clamped to the range read
// again; never a loop of retries. A control the camera lacks changes nothing
// and is logged once per camera, not once per press.

#include <QTimer>

#include <set>
#include <string>

enum class StdAxis
{
    Zoom,
    Focus,
    Brightness
};

enum class StdAuto
{
    Focus,
    Exposure,
    WhiteBalance
};

enum class StdResult
{
    Done,
    Inactive,    // the control is under its auto switch
    OutOfRange,  // the value lies outside the control's range
    Failed
};

struct StdRange
{
    long nMin = 0;
    long nMax = 0;
    long nStep = 1;
    long nDefault = 0;
};

// How a build reaches a camera's standard controls. GUI thread only.
class IStdControlAccess
{
public:
    // False when the camera has no such control.
    virtual bool GetRange(StdAxis eAxis, StdRange* pRange) = 0;
    virtual bool GetValue(StdAxis eAxis, long* pnValue) = 0;
    // A manual value.
    virtual StdResult SetValue(StdAxis eAxis, long nValue) = 0;
    virtual bool HasAuto(StdAuto eAuto) = 0;
    virtual bool GetAuto(StdAuto eAuto, bool* pbOn) = 0;
    virtual StdResult SetAuto(StdAuto eAuto, bool bOn) = 0;
    // Continuous zoom: its fastest speed; false when the camera has none.
    virtual bool GetZoomSpeed(long* pnMaxSpeed) = 0;
    // Positive zooms in, negative out, 0 stops.
    virtual StdResult SetZoomSpeed(long nSpeed) = 0;
    virtual void Release() = 0;

protected:
    ~IStdControlAccess() = default;
};

class StandardCameraControls
{
public:
    // Takes the access and reads the camera's controls.
    explicit StandardCameraControls(IStdControlAccess* pAccess);
    ~StandardCameraControls();

    StandardCameraControls(const StandardCameraControls&) = delete;
    StandardCameraControls& operator=(const StandardCameraControls&) = delete;

    // False when the control code's operation can do nothing on this camera.
    bool CanControl(int nCode) const;

    bool Auto();
    bool ZoomIn() { return StartZoom(+1); }
    bool ZoomOut() { return StartZoom(-1); }
    bool FocusFar() { return StartFocus(+1); }
    bool FocusNear() { return StartFocus(-1); }
    bool Brighten() { return StepBrightness(+1); }
    bool Darken() { return StepBrightness(-1); }
    bool StopAdjust();

    // A move's timer and the time from one end of a range to the other.
    static constexpr int kMoveIntervalMs = 50;
    static constexpr int kEndToEndMs = 3000;

    bool IsMoving() const { return m_timer.isActive() || m_bZoomRunning; }

private:
    struct Axis
    {
        bool bPresent = false;
        StdRange range;
        long nValue = 0;
    };

    Axis& AxisOf(StdAxis eAxis) { return m_arrAxes[static_cast<int>(eAxis)]; }
    const Axis& AxisOf(StdAxis eAxis) const { return m_arrAxes[static_cast<int>(eAxis)]; }
    bool StartZoom(int nDirection);
    bool StartFocus(int nDirection);
    bool StepBrightness(int nDirection);
    bool StartMove(StdAxis eAxis, int nDirection);
    enum class Step
    {
        Moved,
        AtEnd,
        Refused
    };
    // One step of the running move.
    Step MoveOnce();
    void ReadValue(StdAxis eAxis);
    static long MoveStep(const Axis& axis);
    void StopMove();
    // Sets a value, answering one refusal as the camera gave it.
    bool SetAxis(StdAxis eAxis, long nValue);
    long Clamp(const Axis& axis, long nValue) const;
    void LogMissing(const char* pWhat);

    IStdControlAccess* m_pAccess;
    Axis m_arrAxes[3];
    bool m_arrAuto[3] = {false, false, false};
    long m_nZoomSpeed = 0;  // continuous zoom's fastest speed; 0: none
    bool m_bZoomRunning = false;
    QTimer m_timer;
    StdAxis m_eMoving = StdAxis::Zoom;
    int m_nDirection = 0;
    long m_nMoveStep = 0;
    int m_nStill = 0;  // steps in a row the camera's value did not move on
    std::set<std::string> m_setLogged;
};

// What a camera with the vendor unit can do: a vendor command for each
// camera control, nothing for the software effects.
bool VendorUnitCanControl(int nCode);
