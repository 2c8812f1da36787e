#pragma once

// Pixel kernels of the renderer, written by hand where Qt would allocate or
// go through its generic (slow) paths at 1920 x 1080.

#include <QImage>

bool Is32BitFormat(QImage::Format format);

// Copies one row of pixels, setting every alpha byte to opaque.
void CopyOpaque(quint32* __restrict pDst, const quint32* __restrict pSrc, int nCount);

// Turns src clockwise by nRotate (0, 90, 180, 270), then flips it left to
// right when bMirror, into dst of the turned size.
void TurnImage(const QImage& src, QImage& dst, int nRotate, bool bMirror);
