/*
 * Maps each control code to a camera operation, a software effect and the condition for that
 * effect, in one table fixed at build time. FindControl looks a code up by position and hides the
 * rows that do nothing.
 */
#include "ControlCodes.h"

#include "BuildConfig.h"

namespace
{
using E = SoftwareEffect;
using W = EffectWhen;
constexpr bool kHeldZoom = kBuild.bHeldZoom;
constexpr bool kCompareAndTitle = kBuild.bCompareAndTitle;

// Row n must hold code n: the lookup goes by position and never compares nCode. A new code needs
// its row at the same place as in the enum.
const ControlEntry kControls[CONTROL_COUNT] = {
    {CONTROL_REGION_OFF, nullptr, E::None, W::Never},
    {CONTROL_AUTO, &ICamera::Auto, E::None, W::Never},
    {CONTROL_LED_ON, &ICamera::LedOn, E::None, W::Never},
    {CONTROL_LED_OFF, &ICamera::LedOff, E::None, W::Never},
    {CONTROL_ZOOM_IN, &ICamera::ZoomIn, kHeldZoom ? E::ZoomInHeld : E::None, kHeldZoom ? W::Always : W::Never},
    {CONTROL_ZOOM_OUT, &ICamera::ZoomOut, kHeldZoom ? E::ZoomOutHeld : E::None, kHeldZoom ? W::Always : W::Never},
    {CONTROL_BRIGHTEN, &ICamera::Brighten, E::None, W::Never},
    {CONTROL_DARKEN, &ICamera::Darken, E::None, W::Never},
    {CONTROL_FOCUS_FAR, &ICamera::FocusFar, E::None, W::Never},
    {CONTROL_FOCUS_NEAR, &ICamera::FocusNear, E::None, W::Never},
    {CONTROL_ROTATE, &ICamera::Rotate, E::Rotate, W::CameraFailed},
    {CONTROL_MIRROR, &ICamera::Mirror, E::Mirror, W::CameraFailed},
    // Where the renderer has the comparison and title effects, these two are
    // those effects and no camera command.
    {CONTROL_NEGATIVE, kCompareAndTitle ? nullptr : &ICamera::Negative, kCompareAndTitle ? E::Compare : E::None,
     kCompareAndTitle ? W::Always : W::Never},
    {CONTROL_BLACK_WHITE, kCompareAndTitle ? nullptr : &ICamera::BlackWhite, kCompareAndTitle ? E::Title : E::None,
     kCompareAndTitle ? W::Always : W::Never},
    {CONTROL_SPARE, &ICamera::SpareControl, E::None, W::Never},
    {CONTROL_SHADE_ON, nullptr, E::None, W::Never},
    {CONTROL_EMPHASIZE_ON, nullptr, E::None, W::Never},
    {CONTROL_FREEZE, &ICamera::Freeze, E::Freeze, W::CameraFailed},
    {CONTROL_MOSAIC, &ICamera::Mosaic, E::Mosaic, W::CameraFailed},
    {CONTROL_STOP_ADJUST, &ICamera::StopAdjust, kHeldZoom ? E::ZoomRelease : E::None, kHeldZoom ? W::Always : W::Never},
};
} // namespace

// Code 10 gives Rotate with its fallback effect, 15 has neither operation nor effect and gives
// null, and 20 fails the range test.
const ControlEntry* FindControl(int nCode)
{
    if (nCode < 0 || nCode >= CONTROL_COUNT)
        return nullptr;
    const ControlEntry* pEntry = &kControls[nCode];
    // A null operation alone is not enough: with the comparison effect, code 12 has none but is
    // returned, so callers must test pOperation before calling it.
    if (!pEntry->pOperation && pEntry->eWhen == EffectWhen::Never)
        return nullptr;
    return pEntry;
}
