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

// A photo size of the settings dialog's list.
struct PhotoSizeEntry
{
    int nWidth;
    int nHeight;
    const char* pLabel;
};

inline constexpr int kMacFps[] = {10, 16, 20, 25};
inline constexpr int kWinFps[] = {10, 20, 30};
inline constexpr PhotoSizeEntry kMacPhotoSizes[] = {
    {1920, 1080, "1080P"}, {1600, 1200, "2M"}, {2592, 1544, "5M"}};
inline constexpr PhotoSizeEntry kWinPhotoSizes[] = {
    {1920, 1080, "1080P"}, {1600, 1200, "2M"}, {2592, 1544, "5M"}, {3264, 2440, "8M"}};

// How the two builds differ: one field per difference, read with
// `if constexpr (kBuild.x)` so that both branches compile in both builds.
// #if remains only where a type or function exists in one build only (the
// device managers, the macOS build's own adb bridge and network camera).
struct BuildTraits
{
    // The lamp button works (the macOS build's cameras have no lamp).
    bool bLamp;
    // The negative and black-white buttons are the comparison and title
    // effects of the renderer instead of camera commands; without them the
    // two buttons are disabled.
    bool bCompareAndTitle;
    // Zoom runs while its button is held, view and camera together; its
    // release sends the stop code.
    bool bHeldZoom;
    // Focus repeats while its button is held, and the panel takes touch.
    bool bHeldFocus;
    // The information button opens the save folder ("历史") instead of the
    // About dialog.
    bool bInfoOpensSaveFolder;
    // The default save folder is "Pavilux" in the documents folder, and the
    // settings folder is made at start-up; otherwise the program's folder.
    bool bDocumentsFolders;
    // The settings dialog offers a phone on the network as the camera.
    bool bNetworkCamera;
    // The shutter sound plays when a photo is taken.
    bool bShutterSound;
    // A recording without a microphone goes on with an empty sound stream
    // instead of being refused.
    bool bRecordWithoutMicrophone;
    // Stop frees the recording's microphone and encoder at once instead of
    // with the writer.
    bool bFreeRecorderAtStop;
    // Sound bit rate of recordings, bits per second.
    int nAudioBitRate;
    // The sound encoder takes the microphone's 16-bit samples when it can,
    // with the AAC LC profile (else FFmpeg's experimental encoder settings).
    bool bAacLowComplexity;
    // The recording's sound stream keeps its index as its stream id.
    bool bAudioIdIsIndex;
    // The zoom crop and the comparison strips are drawn on whole pixels.
    bool bWholePixelScaling;
    // A freehand line's segments meet only at their end points.
    bool bDoodleSegmentsJoinAtEnds;
    // The Android camera's mirror command (2001) is sent.
    bool bPhoneMirror;
    // The Android picture is decoded in software only, with the decoder
    // prepared for 1920 × 1088 and quarter-pixel flags.
    bool bSoftwareDecodeOnly;
    // Trace lines of pointer, focus, zoom and recording handling.
    bool bTraceUi;
    // The Android command channel writes its debug lines (category
    // pavilux.android.command, silent unless switched on).
    bool bCommandChannelTrace;
    // A command frame that cannot be sent makes the channel connect again to
    // the same address and repeat it.
    bool bCommandReconnect;
    // The command channel sends a keep-alive frame every 4 s.
    bool bCommandKeepAlive;
    // Frame-rate and photo-size lists of the settings dialog.
    const int* pFps;
    int nFpsCount;
    const PhotoSizeEntry* pPhotoSizes;
    int nPhotoSizeCount;
};

inline constexpr BuildTraits kMacTraits = {
    /*bLamp*/ false,
    /*bCompareAndTitle*/ false,
    /*bHeldZoom*/ false,
    /*bHeldFocus*/ false,
    /*bInfoOpensSaveFolder*/ false,
    /*bDocumentsFolders*/ false,
    /*bNetworkCamera*/ true,
    /*bShutterSound*/ false,
    /*bRecordWithoutMicrophone*/ false,
    /*bFreeRecorderAtStop*/ false,
    /*nAudioBitRate*/ 48000,
    /*bAacLowComplexity*/ true,
    /*bAudioIdIsIndex*/ false,
    /*bWholePixelScaling*/ false,
    /*bDoodleSegmentsJoinAtEnds*/ false,
    /*bPhoneMirror*/ true,
    /*bSoftwareDecodeOnly*/ false,
    /*bTraceUi*/ true,
    /*bCommandChannelTrace*/ true,
    /*bCommandReconnect*/ false,
    /*bCommandKeepAlive*/ false,
    kMacFps,
    int(sizeof(kMacFps) / sizeof(kMacFps[0])),
    kMacPhotoSizes,
    int(sizeof(kMacPhotoSizes) / sizeof(kMacPhotoSizes[0])),
};

inline constexpr BuildTraits kWinTraits = {
    /*bLamp*/ true,
    /*bCompareAndTitle*/ true,
    /*bHeldZoom*/ true,
    /*bHeldFocus*/ true,
    /*bInfoOpensSaveFolder*/ true,
    /*bDocumentsFolders*/ true,
    /*bNetworkCamera*/ false,
    /*bShutterSound*/ true,
    /*bRecordWithoutMicrophone*/ true,
    /*bFreeRecorderAtStop*/ true,
    /*nAudioBitRate*/ 96000,
    /*bAacLowComplexity*/ false,
    /*bAudioIdIsIndex*/ true,
    /*bWholePixelScaling*/ true,
    /*bDoodleSegmentsJoinAtEnds*/ true,
    /*bPhoneMirror*/ false,
    /*bSoftwareDecodeOnly*/ true,
    /*bTraceUi*/ false,
    /*bCommandChannelTrace*/ false,
    /*bCommandReconnect*/ true,
    /*bCommandKeepAlive*/ true,
    kWinFps,
    int(sizeof(kWinFps) / sizeof(kWinFps[0])),
    kWinPhotoSizes,
    int(sizeof(kWinPhotoSizes) / sizeof(kWinPhotoSizes[0])),
};

inline constexpr const BuildTraits& kBuild = kWindowsBuild ? kWinTraits : kMacTraits;
