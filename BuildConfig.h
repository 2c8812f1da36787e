#pragma once

// Each deliverable is compiled with exactly one of these definitions. Code
// that includes this header is compiled once per build; code that behaves
// the same in both builds must not include it.
#if defined(PAVILUX_BUILD_WIN) && !defined(PAVILUX_BUILD_MAC)
#define PAVILUX_WIN 1
constexpr bool kWindowsBuild = true;
#elif defined(PAVILUX_BUILD_MAC) && !defined(PAVILUX_BUILD_WIN)
#define PAVILUX_MAC 1
constexpr bool kWindowsBuild = false;
#else
#error "compile with exactly one of PAVILUX_BUILD_MAC and PAVILUX_BUILD_WIN"
#endif
