#include "QTRender.h"

#include "RenderKernels.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>

namespace
{
constexpr int kMosaicBlock = 10;
// Text annotations are laid out in a box of this size from their anchor.
constexpr int kTextBoxSize = 300;
constexpr QImage::Format kLayerFormat = QImage::Format_ARGB32_Premultiplied;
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
    delete m_pCompareHalf;
    delete m_pTitleStrip;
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
        // With nothing drawn over it and no effect, the frame is its own
        // output picture: one copy from the camera's buffer, straight into it.
        if (m_nRotate == 0 && !m_bMirror && !m_bMosaic && IsPlainFrame() && nWidth == m_nFrameWidth
            && nHeight == m_nFrameHeight && m_pLayers[kRemarkLayer] != nullptr)
        {
            if (CopyIntoOutput(*pSource))
            {
                if (m_pWidget != nullptr)
                    m_pWidget->update();
                return true;
            }
        }
        m_nFrameInOutput = -1;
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
            // Frozen parts of a frame of another size no longer fit; they are
            // taken again from the new frame at the next paint.
            delete m_pCompareHalf;
            m_pCompareHalf = nullptr;
            delete m_pTitleStrip;
            m_pTitleStrip = nullptr;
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

bool QTRender::CopyIntoOutput(const QImage& source)
{
    int nIndex = 0;
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_bReady = false;
        nIndex = m_nWriteIndex;
    }
    QImage& output = m_imgOutput[nIndex];
    if (output.width() != m_nFrameWidth || output.height() != m_nFrameHeight || output.format() != kLayerFormat)
        output = QImage(m_nFrameWidth, m_nFrameHeight, kLayerFormat);
    if (output.isNull())
        return false;
    for (int y = 0; y < m_nFrameHeight; ++y)
        CopyOpaque(reinterpret_cast<quint32*>(output.scanLine(y)),
                   reinterpret_cast<const quint32*>(source.constScanLine(y)), m_nFrameWidth);
    m_nFrameInOutput = nIndex;
    m_bStale = false;
    std::unique_lock<std::mutex> locker(m_mutex);
    m_bReady = true;
    return true;
}

void QTRender::TakeFrameBack()
{
    if (m_nFrameInOutput < 0)
        return;
    // The output picture holding the frame is only read here, also when it
    // was handed to the reader, which only reads it too.
    const QImage& output = m_imgOutput[m_nFrameInOutput];
    m_nFrameInOutput = -1;
    if (m_imgFrame.width() != m_nFrameWidth || m_imgFrame.height() != m_nFrameHeight)
        m_imgFrame = QImage(m_nFrameWidth, m_nFrameHeight, QImage::Format_RGB32);
    if (m_imgFrame.isNull() || output.size() != m_imgFrame.size())
        return;
    for (int y = 0; y < m_nFrameHeight; ++y)
        std::memcpy(m_imgFrame.scanLine(y), output.constScanLine(y), static_cast<size_t>(m_nFrameWidth) * 4);
}

void QTRender::ComposeOutput()
{
    if (m_pLayers[kRemarkLayer] == nullptr)
        return;
    // A frame handed straight into an output picture is needed whole again.
    TakeFrameBack();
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
    // mosaic the turn, the mosaic and then the mirror are one pass, which
    // reads only the pixels the blocks take.
    const bool bMirrorInTurn = m_bMirror && !m_bMosaic;
    if (m_bMosaic && Is32BitFormat(m_imgFrame.format()))
    {
        // The blocks take one row in kMosaicBlock: only those are composed.
        const QImage* pCompose = &m_imgFrame;
        if (!IsPlainFrame())
        {
            Compose(*m_pLayers[nIndex], MosaicFirstSourceRow(m_nRotate, m_nFrameHeight, kMosaicBlock), kMosaicBlock);
            pCompose = m_pLayers[nIndex];
        }
        TurnMosaicImage(*pCompose, output, m_nRotate, m_bMirror, kMosaicBlock);
    }
    else if (m_nRotate == 0 && !bMirrorInTurn)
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
        if (m_bMosaic)
            ApplyMosaic(output, m_bMirror);
    }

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
        if constexpr (kBuild.bWholePixelScaling)
            painterWidget.drawImage(QRect(0, 0, m_nWidgetWidth, m_nWidgetHeight), output,
                                    QRect(static_cast<int>(ptOrigin.x), static_cast<int>(ptOrigin.y),
                                          static_cast<int>(ptSize.x), static_cast<int>(ptSize.y)));
        else
            painterWidget.drawImage(QRectF(0, 0, m_nWidgetWidth, m_nWidgetHeight), output,
                                    QRectF(ptOrigin.x, ptOrigin.y, ptSize.x, ptSize.y));
    }
}

bool QTRender::IsPlainFrame() const
{
    return !m_bRemarkUsed && !(m_bDrawing && m_nPointCount != 0) && !m_bRegion && !m_bCompare && !m_bTitle;
}

void QTRender::Compose(QImage& target, int nFirstRow, int nRowStep)
{
    nRowStep = std::max(nRowStep, 1);
    nFirstRow = std::max(nFirstRow, 0);
    const bool bPlainFrame = !m_bCompare && !m_bTitle;
    // The opaque frame has the layout of the target: a plain copy, with the
    // annotations blended over it in the same pass.
    const QImage& remark = *m_pLayers[kRemarkLayer];
    bool bRemarkDrawn = !m_bRemarkUsed;
    if (bPlainFrame && target.bytesPerLine() == m_imgFrame.bytesPerLine() && target.size() == m_imgFrame.size())
    {
        if (m_bRemarkUsed && remark.size() == target.size() && remark.format() == kLayerFormat)
        {
            for (int y = nFirstRow; y < m_imgFrame.height(); y += nRowStep)
                BlendOverRow(reinterpret_cast<quint32*>(target.scanLine(y)),
                             reinterpret_cast<const quint32*>(m_imgFrame.constScanLine(y)),
                             reinterpret_cast<const quint32*>(remark.constScanLine(y)), m_imgFrame.width());
            bRemarkDrawn = true;
        }
        else if (nRowStep == 1)
        {
            std::memcpy(target.bits(), m_imgFrame.constBits(), static_cast<size_t>(m_imgFrame.sizeInBytes()));
        }
        else
        {
            for (int y = nFirstRow; y < m_imgFrame.height(); y += nRowStep)
                std::memcpy(target.scanLine(y), m_imgFrame.constScanLine(y), static_cast<size_t>(m_imgFrame.width()) * 4);
        }
    }
    const bool bPreview = (m_bDrawing && m_nPointCount != 0) || m_bRegion;
    if (!bPlainFrame || !bRemarkDrawn || bPreview)
    {
        QPainter painter(&target);
        if (nRowStep > 1)
        {
            QRegion rows;
            for (int y = nFirstRow; y < target.height(); y += nRowStep)
                rows += QRect(0, y, target.width(), 1);
            painter.setClipRegion(rows);
        }
        if (!bPlainFrame)
            DrawFrame(painter);
        if (!bRemarkDrawn)
            painter.drawImage(QRect(0, 0, m_nFrameWidth, m_nFrameHeight), remark);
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
