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

// What TurnImage(src, dst, nRotate, false) followed by a mosaic of nBlock x
// nBlock blocks (each the colour of its top-left pixel) and a flip left to
// right when bMirror gives, in one pass that reads only the pixels the blocks
// take.
void TurnMosaicImage(const QImage& src, QImage& dst, int nRotate, bool bMirror, int nBlock);
// The only rows of src that TurnMosaicImage reads: this one and every
// nBlock-th after it.
int MosaicFirstSourceRow(int nRotate, int nSourceHeight, int nBlock);

// dst = over drawn over under (premultiplied source-over, with the painter's
// rounding), rows of nCount pixels: frame and annotation layer in one pass.
void BlendOverRow(quint32* __restrict pDst, const quint32* __restrict pUnder, const quint32* __restrict pOver,
                  int nCount);
