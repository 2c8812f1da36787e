#include "Camera/StandardControls.h"

#include "ControlCodes.h"

#include <QtGlobal>

#include <algorithm>

namespace
{
const char* AxisName(StdAxis eAxis)
{
    switch (eAxis)
    {
    case StdAxis::Zoom: return "zoom";
    case StdAxis::Focus: return "focus";
    case StdAxis::Brightness: return "brightness";
    }
    return "?";
}

const char* ResultName(StdResult eResult)
{
    switch (eResult)
    {
    case StdResult::Done: return "done";
    case StdResult::Inactive: return "inactive";
    case StdResult::OutOfRange: return "out of range";
    case StdResult::Failed: return "failed";
    }
    return "?";
}

// nAmount rounded up to a whole number of steps, at least one step.
long WholeSteps(long nAmount, long nStep)
{
    nStep = std::max(1L, nStep);
    return std::max(nStep, (nAmount + nStep - 1) / nStep * nStep);
}

// A range that lets the control take a single value only gives a button
// nothing to move.
bool Movable(const StdRange& range)
{
    return range.nMax > range.nMin && std::max(1L, range.nStep) <= range.nMax - range.nMin;
}
} // namespace

StandardCameraControls::StandardCameraControls(IStdControlAccess* pAccess) : m_pAccess(pAccess)
{
    m_timer.setInterval(kMoveIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (MoveOnce() != Step::Moved)
            StopMove();
    });
    if (!m_pAccess)
        return;
    for (StdAxis eAxis : {StdAxis::Zoom, StdAxis::Focus, StdAxis::Brightness})
    {
        Axis& axis = AxisOf(eAxis);
        axis.bPresent = m_pAccess->GetRange(eAxis, &axis.range) && Movable(axis.range);
        if (axis.bPresent && !m_pAccess->GetValue(eAxis, &axis.nValue))
            axis.nValue = axis.range.nDefault;
    }
    for (StdAuto eAuto : {StdAuto::Focus, StdAuto::Exposure, StdAuto::WhiteBalance})
        m_arrAuto[static_cast<int>(eAuto)] = m_pAccess->HasAuto(eAuto);
    long nSpeed = 0;
    if (m_pAccess->GetZoomSpeed(&nSpeed) && nSpeed > 0)
        m_nZoomSpeed = nSpeed;
}

StandardCameraControls::~StandardCameraControls()
{
    StopMove();
    if (m_pAccess)
        m_pAccess->Release();
}

bool StandardCameraControls::CanControl(int nCode) const
{
    const bool bAnyAuto = m_arrAuto[0] || m_arrAuto[1] || m_arrAuto[2];
    const bool bZoom = AxisOf(StdAxis::Zoom).bPresent || m_nZoomSpeed > 0;
    const bool bFocus = AxisOf(StdAxis::Focus).bPresent;
    switch (nCode)
    {
    case CONTROL_AUTO: return bAnyAuto;
    case CONTROL_ZOOM_IN:
    case CONTROL_ZOOM_OUT: return bZoom;
    case CONTROL_FOCUS_FAR:
    case CONTROL_FOCUS_NEAR: return bFocus;
    case CONTROL_BRIGHTEN:
    case CONTROL_DARKEN: return AxisOf(StdAxis::Brightness).bPresent;
    case CONTROL_STOP_ADJUST: return bZoom || bFocus;
    default: return false;  // no standard lamp, negative or black-and-white control
    }
}

void StandardCameraControls::LogMissing(const char* pWhat)
{
    if (m_setLogged.insert(pWhat).second)
        qWarning("CameraControl Error: the camera has no %s control", pWhat);
}

long StandardCameraControls::Clamp(const Axis& axis, long nValue) const
{
    return std::min(std::max(nValue, axis.range.nMin), axis.range.nMax);
}

void StandardCameraControls::ReadValue(StdAxis eAxis)
{
    // Another program or the camera's own buttons may have moved it.
    long nValue = 0;
    if (m_pAccess->GetValue(eAxis, &nValue))
        AxisOf(eAxis).nValue = nValue;
}

long StandardCameraControls::MoveStep(const Axis& axis)
{
    const long nTicks = kEndToEndMs / kMoveIntervalMs;
    return WholeSteps((axis.range.nMax - axis.range.nMin + nTicks - 1) / nTicks, axis.range.nStep);
}

bool StandardCameraControls::Auto()
{
    StopMove();
    bool bAny = false;
    bool bDone = false;
    for (StdAuto eAuto : {StdAuto::Focus, StdAuto::Exposure, StdAuto::WhiteBalance})
    {
        if (!m_arrAuto[static_cast<int>(eAuto)])
            continue;
        bAny = true;
        if (m_pAccess->SetAuto(eAuto, true) == StdResult::Done)
            bDone = true;
    }
    if (!bAny)
        LogMissing("automatic");
    return bDone;
}

bool StandardCameraControls::StartZoom(int nDirection)
{
    StopMove();
    if (m_nZoomSpeed > 0)
    {
        // The camera moves by itself and stops at its end.
        const StdResult eResult = m_pAccess->SetZoomSpeed(nDirection * m_nZoomSpeed);
        m_bZoomRunning = eResult == StdResult::Done;
        if (!m_bZoomRunning)
            qWarning("CameraControl Error: continuous zoom %s", ResultName(eResult));
        return m_bZoomRunning;
    }
    if (!AxisOf(StdAxis::Zoom).bPresent)
    {
        LogMissing("zoom");
        return false;
    }
    ReadValue(StdAxis::Zoom);
    return StartMove(StdAxis::Zoom, nDirection);
}

bool StandardCameraControls::StartFocus(int nDirection)
{
    StopMove();
    Axis& focus = AxisOf(StdAxis::Focus);
    if (!focus.bPresent)
    {
        LogMissing("focus");
        return false;
    }
    ReadValue(StdAxis::Focus);
    if (Clamp(focus, focus.nValue + nDirection * MoveStep(focus)) == focus.nValue)
        return true;  // at the end already: nothing moves, and autofocus stays as it is
    bool bAutoOn = false;
    if (m_arrAuto[static_cast<int>(StdAuto::Focus)] && m_pAccess->GetAuto(StdAuto::Focus, &bAutoOn) && bAutoOn)
    {
        // Manual focus starts where the automatic one left the lens.
        if (m_pAccess->SetAuto(StdAuto::Focus, false) != StdResult::Done)
            qWarning("CameraControl Error: focus stays automatic");
        ReadValue(StdAxis::Focus);
    }
    return StartMove(StdAxis::Focus, nDirection);
}

bool StandardCameraControls::StepBrightness(int nDirection)
{
    StopMove();
    Axis& axis = AxisOf(StdAxis::Brightness);
    if (!axis.bPresent)
    {
        LogMissing("brightness");
        return false;
    }
    ReadValue(StdAxis::Brightness);
    const long nStep = WholeSteps((axis.range.nMax - axis.range.nMin) / 16, axis.range.nStep);
    const long nTarget = Clamp(axis, axis.nValue + nDirection * nStep);
    if (nTarget == axis.nValue)
        return true;  // already at the end
    return SetAxis(StdAxis::Brightness, nTarget);
}

bool StandardCameraControls::StartMove(StdAxis eAxis, int nDirection)
{
    m_eMoving = eAxis;
    m_nDirection = nDirection;
    m_nMoveStep = MoveStep(AxisOf(eAxis));
    m_nStill = 0;
    // The first step at once: a short press still moves, and a button that
    // repeats while held moves at the same pace.
    switch (MoveOnce())
    {
    case Step::Moved: m_timer.start(); return true;
    case Step::AtEnd: return true;  // nothing to do
    case Step::Refused: break;
    }
    return false;
}

StandardCameraControls::Step StandardCameraControls::MoveOnce()
{
    Axis& axis = AxisOf(m_eMoving);
    const long nBefore = axis.nValue;
    const long nTarget = Clamp(axis, nBefore + m_nDirection * m_nMoveStep);
    if (nTarget == nBefore)
        return Step::AtEnd;
    if (!SetAxis(m_eMoving, nTarget))
        return Step::Refused;
    // The camera rounds and clamps: a value that stays put for two steps in
    // a row is its end (a single one may be a motor that has not started).
    if ((axis.nValue - nBefore) * m_nDirection > 0)
        m_nStill = 0;
    else if (++m_nStill >= 2)
        return Step::AtEnd;
    return Step::Moved;
}

void StandardCameraControls::StopMove()
{
    m_timer.stop();
    if (m_bZoomRunning)
    {
        m_bZoomRunning = false;
        const StdResult eResult = m_pAccess->SetZoomSpeed(0);
        if (eResult != StdResult::Done)
            qWarning("CameraControl Error: stopping the zoom %s", ResultName(eResult));
    }
}

bool StandardCameraControls::StopAdjust()
{
    const bool bWasMoving = IsMoving();
    StopMove();
    return bWasMoving || CanControl(CONTROL_STOP_ADJUST);
}

bool StandardCameraControls::SetAxis(StdAxis eAxis, long nValue)
{
    Axis& axis = AxisOf(eAxis);
    StdResult eResult = m_pAccess->SetValue(eAxis, nValue);
    if (eResult == StdResult::Inactive && eAxis == StdAxis::Focus && m_arrAuto[static_cast<int>(StdAuto::Focus)])
    {
        // Something turned automatic focus back on: off again, then once more.
        if (m_pAccess->SetAuto(StdAuto::Focus, false) == StdResult::Done)
            eResult = m_pAccess->SetValue(eAxis, nValue);
    }
    else if (eResult == StdResult::OutOfRange && m_pAccess->GetRange(eAxis, &axis.range))
    {
        // The range is not what it was: the value clamped to the new one, once.
        const long nClamped = Clamp(axis, nValue);
        eResult = nClamped == nValue ? StdResult::OutOfRange : m_pAccess->SetValue(eAxis, nClamped);
        nValue = nClamped;
    }
    if (eResult != StdResult::Done)
    {
        qWarning("CameraControl Error: %s %ld refused (%s)", AxisName(eAxis), nValue, ResultName(eResult));
        return false;
    }
    // What the camera made of it (rounded to its step, clamped to what it
    // can do), else what was asked.
    if (!m_pAccess->GetValue(eAxis, &axis.nValue))
        axis.nValue = nValue;
    return true;
}

bool VendorUnitCanControl(int nCode)
{
    switch (nCode)
    {
    case CONTROL_ROTATE:
    case CONTROL_MIRROR:
    case CONTROL_FREEZE:
    case CONTROL_MOSAIC: return false;
    default: return nCode >= CONTROL_AUTO && nCode <= CONTROL_STOP_ADJUST;
    }
}
