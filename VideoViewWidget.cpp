#include "VideoViewWidget.h"

#include "VideoRenderWidget.h"

#include <QImage>
#include <QPen>

VideoViewWidget::VideoViewWidget(QWidget* parent)
    : QWidget(parent)
    , m_nRotateAngle(0)
    , m_nFrameWidth(0)
    , m_nFrameHeight(0)
{
    setFocusPolicy(Qt::StrongFocus);
    m_pRenderWidget = new VideoRenderWidget(this);
    m_pRenderWidget->move(0, 0);
}

void VideoViewWidget::TakeFrame(const QImage& image)
{
    if (image.isNull())
        return;
    if (image.width() != m_nFrameWidth || image.height() != m_nFrameHeight)
    {
        m_nFrameWidth = image.width();
        m_nFrameHeight = image.height();
        LayoutRenderWidget();
    }
    m_pRenderWidget->SetImage(image);
}

void VideoViewWidget::SetRotateAngle(int nAngle)
{
    if (nAngle == m_nRotateAngle)
        return;
    m_nRotateAngle = nAngle;
    m_pRenderWidget->SetRotate(nAngle);
    LayoutRenderWidget();
}

void VideoViewWidget::SetPen(const QPen& pen)
{
    m_pRenderWidget->SetPen(pen);
}

void VideoViewWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutRenderWidget();
}

void VideoViewWidget::LayoutRenderWidget()
{
    const bool bSwap = m_nRotateAngle == 90 || m_nRotateAngle == 270;
    const int nShownWidth = bSwap ? m_nFrameHeight : m_nFrameWidth;
    const int nShownHeight = bSwap ? m_nFrameWidth : m_nFrameHeight;
    const int nWidth = width();
    const int nHeight = height();
    if (nWidth >= nShownWidth && nHeight >= nShownHeight)
        m_sizeFitted = QSize(nShownWidth, nShownHeight);
    else if (static_cast<double>(nShownWidth) / nShownHeight <= static_cast<double>(nWidth) / nHeight)
        m_sizeFitted = QSize(static_cast<int>(static_cast<qint64>(nShownWidth) * nHeight / nShownHeight), nHeight);
    else
        m_sizeFitted = QSize(nWidth, static_cast<int>(static_cast<qint64>(nShownHeight) * nWidth / nShownWidth));
    m_pRenderWidget->move((nWidth - m_sizeFitted.width()) / 2, (nHeight - m_sizeFitted.height()) / 2);
    m_pRenderWidget->setFixedSize(m_sizeFitted);
}
