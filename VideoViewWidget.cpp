/*
 * Frames pass through TakeFrame to the render widget, and a new layout is worked out only when the
 * frame size, the rotation or the view's own size changes. LayoutRenderWidget is the one place
 * that sets the picture's position and size. It gives the sign the same rectangle, so the dimming
 * covers the whole view while the text stays centred on the picture. The stored frame size is the
 * unrotated one.
 */
#include "VideoViewWidget.h"

#include "ICameraScaling.h"
#include "VideoRenderWidget.h"

#include <QImage>
#include <QPainter>
#include <QPen>

NoSignalSign::NoSignalSign(QWidget* parent)
    : QLabel(parent)
{
    setObjectName("noSignalSign");
    setText(tr("无信号"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = this->font();
    font.setPixelSize(32);
    font.setBold(true);
    setFont(font);
}

void NoSignalSign::SetPictureRect(const QRect& rcPicture)
{
    m_rcPicture = rcPicture;
    update();
}

// Draws the text itself instead of calling QLabel's painting, which would centre it in the label
// and not in the picture. The black at alpha 160 of 255 leaves the last picture faintly visible.
void NoSignalSign::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 160));
    const QRect rcText = m_rcPicture.isEmpty() ? rect() : m_rcPicture;
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rcText, Qt::AlignCenter, text());
}

VideoViewWidget::VideoViewWidget(QWidget* parent)
    : QWidget(parent)
    , m_nRotateAngle(0)
    , m_nFrameWidth(0)
    , m_nFrameHeight(0)
{
    setFocusPolicy(Qt::StrongFocus);
    m_pRenderWidget = new VideoRenderWidget(this);
    m_pRenderWidget->move(0, 0);
    // Created after the render widget, so it lies above it.
    m_pSign = new NoSignalSign(this);
    m_pSign->hide();
}

void VideoViewWidget::SetNoSignal(bool bShown)
{
    if (bShown == m_pSign->isVisible())
        return;
    if (bShown)
    {
        m_pSign->setGeometry(rect());
        m_pSign->SetPictureRect(m_pRenderWidget->geometry());
        m_pSign->raise();
    }
    m_pSign->setVisible(bShown);
}

// Asks for the sign's own hidden flag, so the answer does not depend on the window being on
// screen.
bool VideoViewWidget::IsNoSignalShown() const
{
    return !m_pSign->isHidden();
}

void VideoViewWidget::TakeFrame(const QImage& image)
{
    TakeFrame(image, image.size());
}

// A null image changes nothing, so the last picture stays. An empty sizePicture falls back to the
// image's size.
void VideoViewWidget::TakeFrame(const QImage& image, const QSize& sizePicture)
{
    if (image.isNull())
        return;
    const QSize size = sizePicture.isEmpty() ? image.size() : sizePicture;
    if (size.width() != m_nFrameWidth || size.height() != m_nFrameHeight)
    {
        m_nFrameWidth = size.width();
        m_nFrameHeight = size.height();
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
    // A quarter turn exchanges the sides: a 1920x1080 frame at 90 degrees is fitted as 1080x1920.
    // Other angle values, -90 included, keep the sides as they are.
    const bool bSwap = m_nRotateAngle == 90 || m_nRotateAngle == 270;
    const int nShownWidth = bSwap ? m_nFrameHeight : m_nFrameWidth;
    const int nShownHeight = bSwap ? m_nFrameWidth : m_nFrameHeight;
    const int nWidth = width();
    const int nHeight = height();
    // The same rule as a camera converting into the shown size.
    int nFittedWidth = 0;
    int nFittedHeight = 0;
    FitPictureSize(nShownWidth, nShownHeight, nWidth, nHeight, &nFittedWidth, &nFittedHeight);
    m_sizeFitted = QSize(nFittedWidth, nFittedHeight);
    // Half of the spare space goes on each side: a fitted 640x480 in a 1000x600 view lands at
    // (180, 60).
    m_pRenderWidget->move((nWidth - m_sizeFitted.width()) / 2, (nHeight - m_sizeFitted.height()) / 2);
    m_pRenderWidget->setFixedSize(m_sizeFitted);
    m_pSign->setGeometry(rect());
    m_pSign->SetPictureRect(m_pRenderWidget->geometry());
}
