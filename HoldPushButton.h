#pragma once

#include "BuildConfig.h"

// The control panel's zoom buttons report press and release while held; the
// Windows build also takes them from a touch screen.
#include "GlPushButton.h"

#include <QPushButton>

#include <type_traits>

using HoldPushButton = std::conditional_t<kBuild.bHeldZoom, GlPushButton, QPushButton>;
