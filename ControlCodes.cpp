#include "ControlCodes.h"

#include "BuildConfig.h"

namespace
{
using E = SoftwareEffect;
using W = EffectWhen;

const ControlEntry kControls[CONTROL_COUNT] = {
    {CONTROL_REGION_OFF, nullptr, E::None, W::Never},
    {CONTROL_AUTO, &ICamera::Auto, E::None, W::Never},
    {CONTROL_LED_ON, &ICamera::LedOn, E::None, W::Never},
    {CONTROL_LED_OFF, &ICamera::LedOff, E::None, W::Never},
#ifdef PAVILUX_WIN
    {CONTROL_ZOOM_IN, &ICamera::ZoomIn, E::ZoomInHeld, W::Always},
    {CONTROL_ZOOM_OUT, &ICamera::ZoomOut, E::ZoomOutHeld, W::Always},
#else
    {CONTROL_ZOOM_IN, &ICamera::ZoomIn, E::None, W::Never},
    {CONTROL_ZOOM_OUT, &ICamera::ZoomOut, E::None, W::Never},
#endif
    {CONTROL_BRIGHTEN, &ICamera::Brighten, E::None, W::Never},
    {CONTROL_DARKEN, &ICamera::Darken, E::None, W::Never},
    {CONTROL_FOCUS_FAR, &ICamera::FocusFar, E::None, W::Never},
    {CONTROL_FOCUS_NEAR, &ICamera::FocusNear, E::None, W::Never},
    {CONTROL_ROTATE, &ICamera::Rotate, E::Rotate, W::CameraFailed},
    {CONTROL_MIRROR, &ICamera::Mirror, E::Mirror, W::CameraFailed},
#ifdef PAVILUX_WIN
    // The Windows build turns these two into the comparison and title effects.
    {CONTROL_NEGATIVE, nullptr, E::Compare, W::Always},
    {CONTROL_BLACK_WHITE, nullptr, E::Title, W::Always},
#else
    {CONTROL_NEGATIVE, &ICamera::Negative, E::None, W::Never},
    {CONTROL_BLACK_WHITE, &ICamera::BlackWhite, E::None, W::Never},
#endif
    {CONTROL_SPARE, &ICamera::SpareControl, E::None, W::Never},
    {CONTROL_SHADE_ON, nullptr, E::None, W::Never},
    {CONTROL_EMPHASIZE_ON, nullptr, E::None, W::Never},
    {CONTROL_FREEZE, &ICamera::Freeze, E::Freeze, W::CameraFailed},
    {CONTROL_MOSAIC, &ICamera::Mosaic, E::Mosaic, W::CameraFailed},
#ifdef PAVILUX_WIN
    {CONTROL_STOP_ADJUST, &ICamera::StopAdjust, E::ZoomRelease, W::Always},
#else
    {CONTROL_STOP_ADJUST, &ICamera::StopAdjust, E::None, W::Never},
#endif
};
} // namespace

const ControlEntry* FindControl(int nCode)
{
    if (nCode < 0 || nCode >= CONTROL_COUNT)
        return nullptr;
    const ControlEntry* pEntry = &kControls[nCode];
    if (!pEntry->pOperation && pEntry->eWhen == EffectWhen::Never)
        return nullptr;
    return pEntry;
}
