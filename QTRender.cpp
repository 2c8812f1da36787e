#include "QTRender.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr int kMosaicBlock = 10;
// Text annotations are laid out in a box of this size from their anchor.
constexpr int kTextBoxSize = 300;
constexpr QImage::Format kLayerFormat = QImage::Format_ARGB32_Premultiplied;

bool Is32BitFormat(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

// Copies one row of pixels, setting every alpha byte to opaque.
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

// Turns src clockwise by nRotate (0, 90, 180, 270), then flips it left to
// right when bMirror, into dst of the turned size.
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

QRect ToQRect(const LRect& rc)
{
    return QRect(static_cast<int>(rc.left), static_cast<int>(rc.top), static_cast<int>(rc.right - rc.left),
                 static_cast<int>(rc.bottom - rc.top));
}

QPoint ToQPoint(const LPoint& pt)
{
    return QPoint(static_cast<int>(pt.x), static_cast<int>(pt.y));
}
}  // namespace

IVideoRender* CreateVideoRender(QWidget* pWidget)
{
    QTRender* pRender = new QTRender();
    pRender->Attach(pWidget);
    return pRender;
}

QTRender::QTRender()
    : m_penShape(QColor(255, 255, 0, 255), 2),
      m_penEraser(QColor(255, 0, 0, 255), 2),
      m_penRegion(QColor(255, 0, 0, 255), 4)
{
}

QTRender::~QTRender()
{
    for (QImage*& pLayer : m_pLayers)
    {
        delete pLayer;
        pLayer = nullptr;
    }
#if PAVILUX_WIN
    delete m_pCompareHalf;
    delete m_pTitleStrip;
#endif
}

bool QTRender::Attach(QWidget* pWidget)
{
    if (pWidget == nullptr || m_pWidget != nullptr)
        return false;
    m_pWidget = pWidget;
    m_penEraser = QPen(QColor(255, 0, 0, 255), 2);
    return true;
}

void QTRender::Destroy()
{
    delete this;
}

bool QTRender::IsOnScreen() const
{
    if (m_pWidget == nullptr || !m_pWidget->isVisible())
        return false;
    const QWidget* pWindow = m_pWidget->window();
    if (pWindow->isMinimized())
        return false;
    const QWindow* pHandle = pWindow->windowHandle();
    return pHandle != nullptr && pHandle->isExposed();
}

void QTRender::MarkStale()
{
    m_bStale = true;
    // A hidden or minimised window gets no paint event, yet recordings and
    // photos must see the change: compose now instead of at the paint.
    if (!IsOnScreen())
        ComposeOutput();
}

void QTRender::Repaint()
{
    MarkStale();
    if (m_pWidget != nullptr)
        m_pWidget->update();
}

int QTRender::GetRemarkType()
{
    return m_nRemarkType;
}

void QTRender::SetRemarkType(int nType)
{
    if (nType == m_nRemarkType)
        return;
    m_nRemarkType = nType;
    m_bRegion = false;
    if (m_pWidget != nullptr)
        m_pWidget->setMouseTracking(false);
    // The overlay must vanish even while the picture is frozen.
    Repaint();
}

bool QTRender::SetImage(const QImage& image)
{
    // Nothing to show; keep the last frame and the annotations.
    if (image.isNull())
        return true;

    // Frames are opaque pictures: the alpha byte of a camera buffer is not
    // reliable (often 0), so it is forced to opaque while copying.
    QImage converted;
    const QImage* pSource = &image;
    if (!Is32BitFormat(image.format()))
    {
        converted = image.convertToFormat(QImage::Format_RGB32);
        if (converted.isNull())
            return true;
        pSource = &converted;
    }
    const int nWidth = pSource->width();
    const int nHeight = pSource->height();

    // Frame and layers belong to the GUI thread; the reader only ever sees
    // output pictures.
    {
        if (m_imgFrame.width() != nWidth || m_imgFrame.height() != nHeight)
        {
            m_imgFrame = QImage(nWidth, nHeight, QImage::Format_RGB32);
            if (m_imgFrame.isNull())
                return true;
        }
        for (int y = 0; y < nHeight; ++y)
            CopyOpaque(reinterpret_cast<quint32*>(m_imgFrame.scanLine(y)),
                       reinterpret_cast<const quint32*>(pSource->constScanLine(y)), nWidth);

        if (nWidth != m_nFrameWidth || nHeight != m_nFrameHeight)
        {
            m_nFrameWidth = nWidth;
            m_nFrameHeight = nHeight;
            for (QImage*& pLayer : m_pLayers)
            {
                delete pLayer;
                pLayer = new QImage(nWidth, nHeight, kLayerFormat);
                pLayer->fill(QColor(0, 0, 0, 0));
            }
            m_bRemarkUsed = false;
#if PAVILUX_WIN
            // Frozen parts of a frame of another size no longer fit; they are
            // taken again from the new frame at the next paint.
            delete m_pCompareHalf;
            m_pCompareHalf = nullptr;
            delete m_pTitleStrip;
            m_pTitleStrip = nullptr;
#endif
        }
    }
    // Every frame is composed here, not in the paint event: recordings and
    // photos get the live picture also while the window is not painted.
    ComposeOutput();
    if (m_pWidget != nullptr)
        m_pWidget->update();
    return true;
}

void QTRender::SetPen(const QPen& pen)
{
    m_penShape = pen;
}

void QTRender::SetRotate(int nAngle)
{
    // Only quarter turns exist; anything else is refused.
    if (nAngle != 0 && nAngle != 90 && nAngle != 180 && nAngle != 270)
        return;
    if (nAngle == m_nRotate)
        return;
    m_nRotate = nAngle;
    Repaint();
}

void QTRender::OnResize()
{
    if (m_pWidget == nullptr)
        return;
    const int nWidth = m_pWidget->width();
    const int nHeight = m_pWidget->height();
    if (nWidth == m_nWidgetWidth && nHeight == m_nWidgetHeight)
        return;
    m_nWidgetWidth = nWidth;
    m_nWidgetHeight = nHeight;
    // The composition does not depend on the widget's size.
    m_pWidget->update();
}

void QTRender::DrawFrame(QPainter& painter)
{
    // The frame covers the whole buffer, so it replaces the old composition.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
#if PAVILUX_WIN
    if (m_bCompare)
    {
        const int a = m_nFrameWidth / 2;
        if (m_pCompareHalf == nullptr)
            m_pCompareHalf = new QImage(m_imgFrame.copy(a, 0, a, m_nFrameHeight));
        painter.drawImage(QPoint(0, 0), *m_pCompareHalf);
        painter.drawImage(QPoint(a, 0), m_imgFrame, QRect(a, 0, m_nFrameWidth - a, m_nFrameHeight));
    }
    else if (m_bTitle)
    {
        const int b = m_nFrameWidth / 6;
        if (m_pTitleStrip == nullptr)
            m_pTitleStrip = new QImage(m_imgFrame.copy(0, 0, m_nFrameWidth, b));
        painter.drawImage(QPoint(0, 0), *m_pTitleStrip);
        painter.drawImage(QPoint(0, b), m_imgFrame, QRect(0, b, m_nFrameWidth, m_nFrameHeight - b));
    }
    else
#endif
    {
        painter.drawImage(QRect(0, 0, m_nFrameWidth, m_nFrameHeight), m_imgFrame);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void QTRender::ComposeOutput()
{
    if (m_pLayers[kRemarkLayer] == nullptr)
        return;
    // While composing, the reader is handed the previous picture: the one
    // being written is not ready.
    int nIndex = 0;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_bReady = false;
        nIndex = m_nWriteIndex;
    }
    m_bStale = false;

    const bool bSwap = m_nRotate == 90 || m_nRotate == 270;
    const int nWidth = bSwap ? m_nFrameHeight : m_nFrameWidth;
    const int nHeight = bSwap ? m_nFrameWidth : m_nFrameHeight;
    QImage& output = m_imgOutput[nIndex];
    // The output pictures are reused; only a new size allocates.
    if (output.width() != nWidth || output.height() != nHeight || output.format() != kLayerFormat)
        output = QImage(nWidth, nHeight, kLayerFormat);
    if (output.isNull())
        return;

    // Without mosaic the mirror is done in the same pass as the turn; with
    // mosaic it comes after the mosaic (ApplyMosaic flips while copying).
    const bool bMirrorInTurn = m_bMirror && !m_bMosaic;
    if (m_nRotate == 0 && !bMirrorInTurn)
    {
        // The composition is already the output picture.
        Compose(output);
    }
    else
    {
        // With nothing to draw over the frame, the frame itself is turned.
        const QImage* pCompose = &m_imgFrame;
        if (!IsPlainFrame())
        {
            Compose(*m_pLayers[nIndex]);
            pCompose = m_pLayers[nIndex];
        }
        TurnImage(*pCompose, output, m_nRotate, bMirrorInTurn);
    }
    if (m_bMosaic)
        ApplyMosaic(output, m_bMirror);

    std::unique_lock<std::mutex> locker(m_mutex);
    m_bReady = true;
}

void QTRender::Render(const LPoint& ptOrigin, const LPoint& ptSize)
{
    if (m_pLayers[kRemarkLayer] == nullptr || m_pWidget == nullptr)
        return;
    if (m_bStale)
        ComposeOutput();

    // Only the GUI thread writes output pictures, so the newest one can be
    // read here without the lock; the reader thread only reads them too.
    int nNewest = 0;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        nNewest = m_bReady ? m_nWriteIndex : 1 - m_nWriteIndex;
    }
    const QImage& output = m_imgOutput[nNewest];
    if (output.isNull())
        return;
    QPainter painterWidget(m_pWidget);
    if (painterWidget.isActive())
    {
        // Filtered scaling: nearest-neighbour scaling breaks thin pen lines
        // and small print into dashes.
        painterWidget.setRenderHint(QPainter::SmoothPixmapTransform, true);
#if PAVILUX_WIN
        painterWidget.drawImage(QRect(0, 0, m_nWidgetWidth, m_nWidgetHeight), output,
                                QRect(static_cast<int>(ptOrigin.x), static_cast<int>(ptOrigin.y),
                                      static_cast<int>(ptSize.x), static_cast<int>(ptSize.y)));
#else
        painterWidget.drawImage(QRectF(0, 0, m_nWidgetWidth, m_nWidgetHeight), output,
                                QRectF(ptOrigin.x, ptOrigin.y, ptSize.x, ptSize.y));
#endif
    }
}

bool QTRender::IsPlainFrame() const
{
    bool bPlain = !m_bRemarkUsed && !(m_bDrawing && m_nPointCount != 0) && !m_bRegion;
#if PAVILUX_WIN
    bPlain = bPlain && !m_bCompare && !m_bTitle;
#endif
    return bPlain;
}

void QTRender::Compose(QImage& target)
{
    bool bPlainFrame = true;
#if PAVILUX_WIN
    bPlainFrame = !m_bCompare && !m_bTitle;
#endif
    // The opaque frame has the layout of the target: a plain copy.
    if (bPlainFrame && target.bytesPerLine() == m_imgFrame.bytesPerLine() && target.size() == m_imgFrame.size())
        std::memcpy(target.bits(), m_imgFrame.constBits(), static_cast<size_t>(m_imgFrame.sizeInBytes()));
    const bool bPreview = (m_bDrawing && m_nPointCount != 0) || m_bRegion;
    if (!bPlainFrame || m_bRemarkUsed || bPreview)
    {
        QPainter painter(&target);
        if (!bPlainFrame)
            DrawFrame(painter);
        if (m_bRemarkUsed)
            painter.drawImage(QRect(0, 0, m_nFrameWidth, m_nFrameHeight), *m_pLayers[kRemarkLayer]);
        if (bPreview)
            DrawShape(painter);
    }
}

void QTRender::ApplyMosaic(QImage& image, bool bMirror)
{
    if (!Is32BitFormat(image.format()))
    {
        // Not a 32-bit picture: no mosaic, the mirror still applies.
        if (bMirror)
            image = image.mirrored(true, false);
        return;
    }
    const bool bSwap = m_nRotate == 90 || m_nRotate == 270;
    const int nWidth = std::min(bSwap ? m_nFrameHeight : m_nFrameWidth, image.width());
    const int nHeight = std::min(bSwap ? m_nFrameWidth : m_nFrameHeight, image.height());
    if (m_vecRow.size() < static_cast<size_t>(nWidth))
        m_vecRow.resize(static_cast<size_t>(nWidth));
    quint32* pLine = m_vecRow.data();
    for (int by = 0; by < nHeight; by += kMosaicBlock)
    {
        // Every pixel of a block takes the block's top-left pixel, so one
        // line (flipped when mirrored) serves the whole block row.
        const quint32* pTop = reinterpret_cast<const quint32*>(image.constScanLine(by));
        for (int bx = 0; bx < nWidth; bx += kMosaicBlock)
        {
            const quint32 uColour = pTop[bx];
            const int nEnd = std::min(bx + kMosaicBlock, nWidth);
            if (bMirror)
                std::fill(pLine + (nWidth - nEnd), pLine + (nWidth - bx), uColour);
            else
                std::fill(pLine + bx, pLine + nEnd, uColour);
        }
        const int nRowEnd = std::min(by + kMosaicBlock, nHeight);
        for (int y = by; y < nRowEnd; ++y)
            std::memcpy(image.scanLine(y), pLine, static_cast<size_t>(nWidth) * 4);
    }
}

void QTRender::SetFontSize(int nPointSize)
{
    if (nPointSize > 0)
        m_fontText.setPointSize(nPointSize);
}

void QTRender::SetTextColor(const QColor& crColor)
{
    m_crText = crColor;
}

void QTRender::DrawText(int x, int y, const QString& strText)
{
    QImage* pRemark = m_pLayers[kRemarkLayer];
    if (pRemark == nullptr)
        return;
    {
        QPainter painter(pRemark);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(m_fontText);
        painter.setPen(QPen(m_crText));
        painter.drawText(QRect(x, y, kTextBoxSize, kTextBoxSize), Qt::AlignLeft | Qt::AlignTop, strText);
    }
    MarkRemark();
    Repaint();
}

const QImage* QTRender::GetLastImage()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    const int c = m_nWriteIndex;
    if (m_bReady)
    {
        m_nWriteIndex = 1 - c;
        m_bReady = false;
        return &m_imgOutput[c];
    }
    return &m_imgOutput[1 - c];
}

QImage QTRender::PeekLastImage()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    return m_bReady ? m_imgOutput[m_nWriteIndex] : m_imgOutput[1 - m_nWriteIndex];
}

void QTRender::ClearRemark()
{
    QImage* pRemark = m_pLayers[kRemarkLayer];
    if (pRemark == nullptr)
        return;
    QPainter painter(pRemark);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(QRect(0, 0, m_nFrameWidth, m_nFrameHeight), QBrush(QColor(0, 0, 0, 0), Qt::SolidPattern));
    painter.end();
    m_bRemarkUsed = false;
    // Shows at the next paint, without asking for one.
    MarkStale();
}

void QTRender::SetMosaic(bool bOn)
{
    m_bMosaic = bOn;
    Repaint();
}

void QTRender::SetMirror(bool bOn)
{
    m_bMirror = bOn;
    Repaint();
}

void QTRender::SetCompare(bool bOn)
{
#if PAVILUX_WIN
    std::unique_lock<std::mutex> locker(m_mutex);
    m_bCompare = bOn;
    if (bOn && m_bTitle)
    {
        m_bTitle = false;
        delete m_pTitleStrip;
        m_pTitleStrip = nullptr;
    }
    if (!bOn)
    {
        delete m_pCompareHalf;
        m_pCompareHalf = nullptr;
    }
    locker.unlock();
    Repaint();
#else
    (void)bOn;
#endif
}

void QTRender::SetTitle(bool bOn)
{
#if PAVILUX_WIN
    std::unique_lock<std::mutex> locker(m_mutex);
    m_bTitle = bOn;
    if (bOn && m_bCompare)
    {
        m_bCompare = false;
        delete m_pCompareHalf;
        m_pCompareHalf = nullptr;
    }
    if (!bOn)
    {
        delete m_pTitleStrip;
        m_pTitleStrip = nullptr;
    }
    locker.unlock();
    Repaint();
#else
    (void)bOn;
#endif
}

// ---- drawing tools ----

void QTRender::OnMousePress(int x, int y)
{
    if (m_pLayers[kRemarkLayer] == nullptr)
        return;
    const bool bRegionTool = m_nRemarkType == kRemarkEmphasize || m_nRemarkType == kRemarkShade;
    if (!(bRegionTool && m_bRegion))
    {
        m_pts[0] = {x, y};
        m_nPointCount = 1;
    }
    m_bDrawing = true;
}

void QTRender::OnMouseMove(int x, int y, bool bHeld)
{
    if (m_pLayers[kRemarkLayer] == nullptr)
        return;
    if (bHeld)
    {
        if (m_bRegion)
        {
            DragEdge(x, y);
            Repaint();
        }
        else
        {
            AddPoint(x, y);
        }
    }
    else if (m_bRegion)
    {
        HitTestEdge(x, y);
    }
}

void QTRender::OnMouseRelease(int x, int y)
{
    QImage* pRemark = m_pLayers[kRemarkLayer];
    if (pRemark == nullptr)
        return;
    m_bDrawing = false;
    AddPoint(x, y);
    {
        QPainter painter(pRemark);
        switch (m_nRemarkType)
        {
        case kRemarkErase:
        {
            const LRect rc = NormalizeRect(m_pts[0], m_pts[1]);
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(ToQRect(rc), QBrush(QColor(0, 0, 0, 0), Qt::SolidPattern));
            break;
        }
        case kRemarkEmphasize:
        case kRemarkShade:
            if (!m_bRegion)
            {
                const LRect rc = NormalizeRect(m_pts[0], m_pts[1]);
                if (!IsRectEmpty(rc))
                {
                    m_rcRegion = rc;
                    m_rcSaved = rc;
                    if (m_pWidget != nullptr)
                        m_pWidget->setMouseTracking(true);
                    m_bRegion = true;
                }
            }
            break;
        default:
            DrawShape(painter);
            MarkRemark();
            break;
        }
    }
    m_nPointCount = 0;
    Repaint();
    if (m_pWidget != nullptr)
        m_pWidget->setCursor(Qt::ArrowCursor);
}

void QTRender::AddPoint(int x, int y)
{
    if (m_nRemarkType == kRemarkDoodle)
    {
        if (m_nPointCount < 0 || m_nPointCount > 2)
            m_nPointCount = 0;
        m_pts[m_nPointCount] = {x, y};
        ++m_nPointCount;
        if (m_nPointCount == 3)
        {
            {
                QPainter painter(m_pLayers[kRemarkLayer]);
                DrawDoodleSegment(painter);
            }
            if constexpr (kWindowsBuild)
            {
                // Segments meet only at their end points.
                m_pts[0] = m_pts[2];
                m_nPointCount = 1;
            }
            else
            {
                // Each segment overlaps the previous one.
                m_pts[0] = m_pts[1];
                m_pts[1] = m_pts[2];
                m_nPointCount = 2;
            }
        }
    }
    else
    {
        m_pts[1] = {x, y};
        m_nPointCount = 2;
    }
    Repaint();
}

void QTRender::DrawDoodleSegment(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(m_penShape);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path(ToQPoint(m_pts[0]));
    path.quadTo(ToQPoint(m_pts[1]), ToQPoint(m_pts[2]));
    painter.drawPath(path);
    MarkRemark();
    Repaint();
}

void QTRender::DrawShape(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const bool bTwoPoints = m_nPointCount == 2;
    const LPoint& p0 = m_pts[0];
    const LPoint& p1 = m_pts[1];

    switch (m_nRemarkType)
    {
    case kRemarkLine:
        if (bTwoPoints)
        {
            painter.setPen(m_penShape);
            painter.drawLine(ToQPoint(p0), ToQPoint(p1));
        }
        break;
    case kRemarkArrow:
        if (bTwoPoints)
        {
            LPoint pts[kArrowPoints];
            CalcArrow(p0, p1, pts);
            QPoint polygon[kArrowPoints];
            for (int i = 0; i < kArrowPoints; ++i)
                polygon[i] = ToQPoint(pts[i]);
            painter.setPen(m_penShape);
            painter.drawPolygon(polygon, kArrowPoints);
        }
        break;
    case kRemarkTriangle:
        if (bTwoPoints)
        {
            LPoint ptA, ptB;
            CalcTriangle(p0, p1, ptA, ptB);
            const QPoint polygon[3] = {ToQPoint(p0), ToQPoint(ptA), ToQPoint(ptB)};
            painter.setPen(m_penShape);
            painter.drawPolygon(polygon, 3);
        }
        break;
    case kRemarkRectangle:
        if (bTwoPoints)
        {
            painter.setPen(m_penShape);
            painter.drawRect(ToQRect(NormalizeRect(p0, p1)));
        }
        break;
    case kRemarkDiamond:
        if (bTwoPoints)
        {
            const LRect rc = NormalizeRect(p0, p1);
            const LCoord cx = rc.left + (rc.right - rc.left) / 2;
            const LCoord cy = rc.top + (rc.bottom - rc.top) / 2;
            const QPoint polygon[4] = {ToQPoint({rc.left, cy}), ToQPoint({cx, rc.top}), ToQPoint({rc.right, cy}),
                                       ToQPoint({cx, rc.bottom})};
            painter.setPen(m_penShape);
            painter.drawPolygon(polygon, 4);
        }
        break;
    case kRemarkRound:
        if (bTwoPoints)
        {
            painter.setPen(m_penShape);
            painter.drawEllipse(ToQRect(NormalizeRect(p0, p1)));
        }
        break;
    case kRemarkErase:
        if (bTwoPoints)
        {
            painter.setPen(m_penEraser);
            painter.drawRect(ToQRect(NormalizeRect(p0, p1)));
        }
        break;
    case kRemarkEmphasize:
    case kRemarkShade:
        if (m_bRegion)
        {
            DrawRegion(painter);
        }
        else if (bTwoPoints)
        {
            painter.setPen(m_penRegion);
            painter.drawRect(ToQRect(NormalizeRect(p0, p1)));
        }
        break;
    default:
        break;
    }
}

void QTRender::DrawRegion(QPainter& painter)
{
    const QColor crBlack(0, 0, 0, 255);
    const int W = m_nFrameWidth;
    const int H = m_nFrameHeight;
    const int l = static_cast<int>(m_rcRegion.left);
    const int t = static_cast<int>(m_rcRegion.top);
    const int r = static_cast<int>(m_rcRegion.right);
    const int b = static_cast<int>(m_rcRegion.bottom);
    if (m_nRemarkType == kRemarkEmphasize)
    {
        if (l > 0)
            painter.fillRect(QRect(0, 0, l, H), crBlack);
        if (W - r > 0)
            painter.fillRect(QRect(r, 0, W - r, H), crBlack);
        if (t > 0)
            painter.fillRect(QRect(l, 0, r - l, t), crBlack);
        if (H - b > 0)
            painter.fillRect(QRect(l, b, r - l, H - b), crBlack);
    }
    else
    {
        painter.fillRect(QRect(l, t, r - l, b - t), crBlack);
    }
    painter.setPen(m_penRegion);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(l, t, r - l, b - t));
}

int QTRender::HitTestEdge(int x, int y)
{
    const LRect& rc = m_rcRegion;
    const bool bLeft = x >= rc.left - 3 && x <= rc.left - 1;
    const bool bRight = x >= rc.right + 1 && x <= rc.right + 3;
    const bool bTop = y >= rc.top - 3 && y <= rc.top - 1;
    const bool bBottom = y >= rc.bottom + 1 && y <= rc.bottom + 3;

    int nCode = 0;
    if (bLeft)
        nCode = 1;
    if (bRight)
        nCode = 2;
    if (bTop)
        nCode = nCode == 1 ? 5 : nCode == 2 ? 6 : 3;
    if (bBottom)
        nCode = nCode == 1 ? 7 : nCode == 0 ? 4 : 8;
    m_nHitCode = nCode;

    if (m_pWidget != nullptr)
    {
        static const Qt::CursorShape kCursors[9] = {
            Qt::ArrowCursor,     Qt::SizeHorCursor,   Qt::SizeHorCursor,   Qt::SizeVerCursor,   Qt::SizeVerCursor,
            Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
        };
        m_pWidget->setCursor(kCursors[nCode]);
    }
    return nCode;
}

void QTRender::DragEdge(int x, int y)
{
    const bool bLeft = m_nHitCode == 1 || m_nHitCode == 5 || m_nHitCode == 7;
    const bool bRight = m_nHitCode == 2 || m_nHitCode == 6 || m_nHitCode == 8;
    const bool bTop = m_nHitCode == 3 || m_nHitCode == 5 || m_nHitCode == 6;
    const bool bBottom = m_nHitCode == 4 || m_nHitCode == 7 || m_nHitCode == 8;
    // Bounds come from the region as first chosen.
    if (bLeft && x < m_rcSaved.right)
        m_rcRegion.left = x;
    if (bRight && x > m_rcSaved.left)
        m_rcRegion.right = x;
    if (bTop && y < m_rcSaved.bottom)
        m_rcRegion.top = y;
    if (bBottom && y > m_rcSaved.top)
        m_rcRegion.bottom = y;
}
