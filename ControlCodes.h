#pragma once

#include "ICamera.h"

// Codes carried by the control panel's OneControlHappend(int).
enum ControlCode
{
    CONTROL_REGION_OFF = 0,  // shade or emphasize switched off
    CONTROL_AUTO = 1,
    CONTROL_LED_ON = 2,
    CONTROL_LED_OFF = 3,
    CONTROL_ZOOM_IN = 4,
    CONTROL_ZOOM_OUT = 5,
    CONTROL_BRIGHTEN = 6,
    CONTROL_DARKEN = 7,
    CONTROL_FOCUS_FAR = 8,
    CONTROL_FOCUS_NEAR = 9,
    CONTROL_ROTATE = 10,
    CONTROL_MIRROR = 11,
    CONTROL_NEGATIVE = 12,
    CONTROL_BLACK_WHITE = 13,
    CONTROL_SPARE = 14,
    CONTROL_SHADE_ON = 15,
    CONTROL_EMPHASIZE_ON = 16,
    CONTROL_FREEZE = 17,
    CONTROL_MOSAIC = 18,
    CONTROL_STOP_ADJUST = 19,
    CONTROL_COUNT = 20
};

// What the live view does in software for a control.
enum class SoftwareEffect
{
    None,
    Rotate,
    Mirror,
    Freeze,
    Mosaic,
    ZoomInHeld,    // Windows build
    ZoomOutHeld,   // Windows build
    ZoomRelease,   // Windows build
    Compare,       // Windows build
    Title          // Windows build
};

enum class EffectWhen
{
    Never,
    CameraFailed,  // only when the camera operation returned false
    Always         // after the camera call, whatever it returned
};

struct ControlEntry
{
    int nCode;
    bool (ICamera::*pOperation)();  // null: the camera is not called
    SoftwareEffect eEffect;
    EffectWhen eWhen;
};

// The entry of a control code in this build, or null for codes that are not
// camera controls (0, 15, 16, and anything outside 0..19).
const ControlEntry* FindControl(int nCode);
