#pragma once

#include "BuildConfig.h"

// The control panel's zoom buttons report press and release while held; the
// Windows build also takes them from a touch screen.
#ifdef PAVILUX_WIN
#include "GlPushButton.h"
using HoldPushButton = GlPushButton;
#else
#include <QPushButton>
using HoldPushButton = QPushButton;
#endif
