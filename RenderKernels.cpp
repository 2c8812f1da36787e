#include "RenderKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Quarter turns and flips, written by hand: Qt turns pictures only into new
// allocations (QImage::transformed) or through the painter's generic
// transformed blend, both far slower than this at 1920 x 1080.
//
// Transposing family (90 and 270): pixel (x, y) of the source goes to column
// (bFlipCol ? h - 1 - y : y) of row (bFlipRow ? w - 1 - x : x).
void TransposeImage(const QImage& src, QImage& dst, bool bFlipCol, bool bFlipRow)
{
    const int w = src.width();
    const int h = src.height();
    const quint32* pSrc = reinterpret_cast<const quint32*>(src.constBits());
    quint32* pDst = reinterpret_cast<quint32*>(dst.bits());
    const qsizetype ss = src.bytesPerLine() / 4;
    const qsizetype ds = dst.bytesPerLine() / 4;
    auto put = [&](int x, int y, quint32 v) {
        const int nRow = bFlipRow ? w - 1 - x : x;
        const int nCol = bFlipCol ? h - 1 - y : y;
        pDst[nRow * ds + nCol] = v;
    };
    const int w4 = w & ~3;
    const int h4 = h & ~3;
#if defined(__SSE2__)
    // 4 x 4 blocks transposed in registers, walked in tiles that stay in cache.
    constexpr int kTile = 128;
    for (int by = 0; by < h4; by += kTile)
        for (int bx = 0; bx < w4; bx += kTile)
        {
            const int ey = std::min(by + kTile, h4);
            const int ex = std::min(bx + kTile, w4);
            for (int y = by; y < ey; y += 4)
                for (int x = bx; x < ex; x += 4)
                {
                    const quint32* a = pSrc + y * ss + x;
                    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + ss));
                    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * ss));
                    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 3 * ss));
                    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
                    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
                    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
                    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
                    __m128i col[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                      _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
                    const int nCol = bFlipCol ? h - 4 - y : y;
                    for (int j = 0; j < 4; ++j)
                    {
                        if (bFlipCol)
                            col[j] = _mm_shuffle_epi32(col[j], _MM_SHUFFLE(0, 1, 2, 3));
                        const int nRow = bFlipRow ? w - 1 - (x + j) : x + j;
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + nRow * ds + nCol), col[j]);
                    }
                }
        }
#else
    for (int y = 0; y < h4; ++y)
        for (int x = 0; x < w4; ++x)
            put(x, y, pSrc[y * ss + x]);
#endif
    // The edges that do not fill a block.
    for (int y = 0; y < h; ++y)
        for (int x = (y < h4 ? w4 : 0); x < w; ++x)
            put(x, y, pSrc[y * ss + x]);
}

// Row family (0 and 180): row y goes to row (bFlipRows ? h - 1 - y : y),
// reversed left to right when bReverse.
void FlipImage(const QImage& src, QImage& dst, bool bFlipRows, bool bReverse)
{
    const int w = src.width();
    const int h = src.height();
    for (int y = 0; y < h; ++y)
    {
        const quint32* pRow = reinterpret_cast<const quint32*>(src.constScanLine(y));
        quint32* pOut = reinterpret_cast<quint32*>(dst.scanLine(bFlipRows ? h - 1 - y : y));
        if (bReverse)
            std::reverse_copy(pRow, pRow + w, pOut);
        else
            std::memcpy(pOut, pRow, static_cast<size_t>(w) * 4);
    }
}

} // namespace

bool Is32BitFormat(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

void CopyOpaque(quint32* __restrict pDst, const quint32* __restrict pSrc, int nCount)
{
    constexpr quint32 kOpaque = 0xFF000000u;
    int x = 0;
    // Four at a time, so that the compiler can use vector registers.
    for (; x + 4 <= nCount; x += 4)
    {
        pDst[x] = pSrc[x] | kOpaque;
        pDst[x + 1] = pSrc[x + 1] | kOpaque;
        pDst[x + 2] = pSrc[x + 2] | kOpaque;
        pDst[x + 3] = pSrc[x + 3] | kOpaque;
    }
    for (; x < nCount; ++x)
        pDst[x] = pSrc[x] | kOpaque;
}

void TurnMosaicImage(const QImage& src, QImage& dst, int nRotate, bool bMirror, int nBlock)
{
    const bool bSwap = nRotate == 90 || nRotate == 270;
    if (nBlock <= 0 || dst.size() != (bSwap ? src.size().transposed() : src.size()) || src.depth() != 32 ||
        dst.depth() != 32)
        return;
    const int w = src.width();
    const int h = src.height();
    const int W = dst.width();
    const int H = dst.height();
    const quint32* pSrc = reinterpret_cast<const quint32*>(src.constBits());
    const qsizetype ss = src.bytesPerLine() / 4;
    // Pixel (X, Y) of the turned picture.
    auto turned = [&](int X, int Y) -> quint32 {
        switch (nRotate)
        {
        case 90:
            return pSrc[qsizetype(h - 1 - X) * ss + Y];
        case 180:
            return pSrc[qsizetype(h - 1 - Y) * ss + (w - 1 - X)];
        case 270:
            return pSrc[qsizetype(X) * ss + (w - 1 - Y)];
        default:
            return pSrc[qsizetype(Y) * ss + X];
        }
    };
    for (int by = 0; by < H; by += nBlock)
    {
        // One line serves the whole block row; the first row of the block
        // is built in place and copied to the others.
        quint32* pLine = reinterpret_cast<quint32*>(dst.scanLine(by));
        for (int bx = 0; bx < W; bx += nBlock)
        {
            const quint32 uColour = turned(bx, by);
            const int nEnd = std::min(bx + nBlock, W);
            if (bMirror)
                std::fill(pLine + (W - nEnd), pLine + (W - bx), uColour);
            else
                std::fill(pLine + bx, pLine + nEnd, uColour);
        }
        const int nRowEnd = std::min(by + nBlock, H);
        for (int y = by + 1; y < nRowEnd; ++y)
            std::memcpy(dst.scanLine(y), pLine, static_cast<size_t>(W) * 4);
    }
}

int MosaicFirstSourceRow(int nRotate, int nSourceHeight, int nBlock)
{
    if (nBlock <= 0 || nSourceHeight <= 0)
        return 0;
    // 90 and 180 read the source from its bottom row up.
    return nRotate == 90 || nRotate == 180 ? (nSourceHeight - 1) % nBlock : 0;
}

void BlendOverRow(quint32* __restrict pDst, const quint32* __restrict pUnder, const quint32* __restrict pOver,
                  int nCount)
{
    int x = 0;
#if defined(__SSE2__)
    // Four at a time, skipping the work where the layer is empty or opaque.
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i colourMask = _mm_set1_epi32(0x00FF00FF);
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i one = _mm_set1_epi16(0xFF);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= nCount; x += 4)
    {
        const __m128i over = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pOver + x));
        const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pUnder + x));
        const __m128i alpha = _mm_and_si128(over, alphaMask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xFFFF)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + x), over);
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF)
        {
            // An empty layer: the frame, whose pixels are opaque already.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + x), under);
            continue;
        }
        // 255 - alpha in both 16-bit halves of each pixel.
        __m128i inverse = _mm_srli_epi32(over, 24);
        inverse = _mm_or_si128(inverse, _mm_slli_epi32(inverse, 16));
        inverse = _mm_sub_epi16(one, inverse);
        __m128i ag = _mm_srli_epi16(under, 8);
        __m128i rb = _mm_and_si128(under, colourMask);
        ag = _mm_mullo_epi16(ag, inverse);
        rb = _mm_mullo_epi16(rb, inverse);
        ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
        rb = _mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half);
        ag = _mm_andnot_si128(colourMask, ag);
        rb = _mm_srli_epi16(rb, 8);
        const __m128i scaled = _mm_or_si128(ag, rb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + x), _mm_add_epi32(over, scaled));
    }
#endif
    for (; x < nCount; ++x)
    {
        const quint32 uOver = pOver[x];
        const quint32 uAlpha = uOver >> 24;
        if (uAlpha == 0xFF)
        {
            pDst[x] = uOver;
            continue;
        }
        if (uAlpha == 0)
        {
            pDst[x] = pUnder[x];
            continue;
        }
        // Each channel times (255 - alpha) / 255, rounded as the painter does.
        const quint32 a = 255 - uAlpha;
        quint32 rb = (pUnder[x] & 0x00FF00FFu) * a;
        rb = ((rb + ((rb >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
        quint32 ag = ((pUnder[x] >> 8) & 0x00FF00FFu) * a;
        ag = (ag + ((ag >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
        pDst[x] = uOver + (rb | ag);
    }
}

void TurnImage(const QImage& src, QImage& dst, int nRotate, bool bMirror)
{
    const bool bSwap = nRotate == 90 || nRotate == 270;
    if (dst.size() != (bSwap ? src.size().transposed() : src.size()) || src.depth() != 32 || dst.depth() != 32)
        return;
    switch (nRotate)
    {
    case 90:
        TransposeImage(src, dst, !bMirror, false);
        break;
    case 270:
        TransposeImage(src, dst, bMirror, true);
        break;
    case 180:
        FlipImage(src, dst, true, !bMirror);
        break;
    default:
        FlipImage(src, dst, false, bMirror);
        break;
    }
}
