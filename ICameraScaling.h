#pragma once

#include <cstdint>

// The size a picture of nWidth x nHeight is shown at in an area of
// nAreaWidth x nAreaHeight: its own size when it fits (a picture is never
// enlarged), else the largest size of its aspect ratio that fits (integer
// division). The view lays its picture out by this rule, and a camera that
// converts into the shown size uses the same one (ShownPictureSize), so both
// agree up to the width rounding below.
inline void FitPictureSize(int nWidth, int nHeight, int nAreaWidth, int nAreaHeight, int* pnWidth, int* pnHeight)
{
    if (nWidth <= 0 || nHeight <= 0 || (nAreaWidth >= nWidth && nAreaHeight >= nHeight))
    {
        *pnWidth = nWidth;
        *pnHeight = nHeight;
    }
    else if (static_cast<double>(nWidth) / nHeight <= static_cast<double>(nAreaWidth) / nAreaHeight)
    {
        *pnWidth = static_cast<int>(static_cast<int64_t>(nWidth) * nAreaHeight / nHeight);
        *pnHeight = nAreaHeight;
    }
    else
    {
        *pnWidth = nAreaWidth;
        *pnHeight = static_cast<int>(static_cast<int64_t>(nHeight) * nAreaWidth / nWidth);
    }
}

// The size, in the picture's own orientation, that a picture of nWidth x
// nHeight is shown at in the area, shown turned a quarter (bTurned: width and
// height of the picture exchanged on screen) or not. Never above the picture's
// own size; at least 1 x 1; the picture's own size when the area is empty; a
// width below the picture's own rounded down to a multiple of 4.
inline void ShownPictureSize(int nWidth, int nHeight, int nAreaWidth, int nAreaHeight, bool bTurned, int* pnWidth,
                             int* pnHeight)
{
    if (nAreaWidth <= 0 || nAreaHeight <= 0)
    {
        *pnWidth = nWidth;
        *pnHeight = nHeight;
        return;
    }
    int nShownWidth = 0;
    int nShownHeight = 0;
    if (bTurned)
        FitPictureSize(nHeight, nWidth, nAreaWidth, nAreaHeight, &nShownHeight, &nShownWidth);
    else
        FitPictureSize(nWidth, nHeight, nAreaWidth, nAreaHeight, &nShownWidth, &nShownHeight);
    *pnWidth = nShownWidth < 1 ? 1 : (nShownWidth > nWidth ? nWidth : nShownWidth);
    *pnHeight = nShownHeight < 1 ? 1 : (nShownHeight > nHeight ? nHeight : nShownHeight);
    // A shrunk picture's width is a multiple of 4: FFmpeg's scaler takes its
    // slow path for other widths (about 3 times the time at 1080p), and the
    // paint stretches the at most 3 pixels back.
    if (*pnWidth < nWidth && *pnWidth >= 4)
        *pnWidth &= ~3;
}

// What a camera that decodes compressed pictures may offer beside ICamera:
// it converts each picture from the decoder's YUV once, straight into the
// size it is shown at, instead of into its full size that the view would
// then scale down at every paint. The full picture stays available for the
// moments that need it (a photo, annotations, a recording, an effect that
// works on the full picture). Found with dynamic_cast; GUI thread only.
class ICameraScaling
{
public:
    // The area new pictures are shown in, in device pixels, and whether they
    // are shown turned a quarter; 0 x 0 for pictures at their full size.
    // From the next picture on GetFrame hands out each picture at
    // ShownPictureSize of its own size in this area.
    virtual void SetShownArea(int nWidth, int nHeight, bool bTurned) = 0;
    // Full size of the picture GetFrame handed out last (false before one was).
    virtual bool GetPictureSize(int* pnWidth, int* pnHeight) = 0;
    // The picture GetFrame handed out last, converted again from the
    // decoder's YUV at nWidth x nHeight (0 x 0: its full size; never above
    // it). Handed out like GetFrame: valid and locked until ReleaseFrame.
    // False when there is none, or no memory for it.
    virtual bool GetFrameAt(int nWidth, int nHeight, unsigned char** ppBuffer, int* pnSize, int* pnWidth,
                            int* pnHeight) = 0;

protected:
    ~ICameraScaling() = default;
};
