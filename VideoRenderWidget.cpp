/*
 * Connects a renderer to Qt's widget events: frames go in through SetImage, paint events ask for
 * the current view, and mouse positions are mapped to frame pixels before the renderer sees them.
 * Frame size and rotation determine the view, so a change of either resets it. With the text tool,
 * a mouse release opens an edit box at that spot, and the box's loss of focus sends its text to
 * the renderer. The code uses the renderer without a null check from construction until the
 * destructor gives it up.
 */
#include "VideoRenderWidget.h"

#include <QApplication>
#include <QDebug>
#include <QFocusEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QPen>
#include <QResizeEvent>
#include <QTextEdit>

#include <cmath>

#include "BuildConfig.h"
#include "IVideoRender.h"

namespace
{
constexpr int kTextBoxSize = 300;

void Trace(const char* pText)
{
    if constexpr (kBuild.bTraceUi)
        qDebug() << pText;
    else
        (void)pText;
}
}  // namespace

VideoRenderWidget::VideoRenderWidget(QWidget* pParent)
    : QWidget(pParent)
{
    setFocusPolicy(Qt::StrongFocus);
    m_nWidgetWidth = width();
    m_nWidgetHeight = height();
    m_pRender = CreateVideoRender(this);

    m_pTextEdit = new QTextEdit(this);
    m_pTextEdit->setFixedSize(kTextBoxSize, kTextBoxSize);
    m_pTextEdit->hide();
    // The filter lets this widget see the box lose focus, which is what commits the typed text.
    m_pTextEdit->installEventFilter(this);
}

VideoRenderWidget::~VideoRenderWidget()
{
    if (m_pRender != nullptr)
    {
        m_pRender->Destroy();
        m_pRender = nullptr;
    }
}

bool VideoRenderWidget::SetImage(const QImage& image)
{
    // An empty image carries no frame; the renderer keeps the last one.
    if (image.isNull())
        return true;
    // Only a new size resets the view; frames of the same size leave origin and extent alone.
    if (image.width() != m_nFrameWidth || image.height() != m_nFrameHeight)
    {
        m_nFrameWidth = image.width();
        m_nFrameHeight = image.height();
        ResetView();
    }
    m_pRender->SetImage(image);
    return true;
}

void VideoRenderWidget::ResetView()
{
    m_ptViewOrigin = {0, 0};
    // A quarter turn swaps the sides: a 1920 x 1080 frame is viewed as 1080 x 1920 at 90 or 270
    // degrees.
    if (m_nRotate == 0 || m_nRotate == 180)
        m_ptViewSize = {m_nFrameWidth, m_nFrameHeight};
    else
        m_ptViewSize = {m_nFrameHeight, m_nFrameWidth};
}

void VideoRenderWidget::SetRotate(int nAngle)
{
    // Only quarter turns exist (the renderer refuses anything else too).
    if (nAngle != 0 && nAngle != 90 && nAngle != 180 && nAngle != 270)
        return;
    if (nAngle == m_nRotate)
        return;
    // The angle is stored first because ResetView reads it to choose the view's sides.
    m_nRotate = nAngle;
    ResetView();
    m_pRender->SetRotate(nAngle);
}

void VideoRenderWidget::SetPen(const QPen& pen)
{
    m_pRender->SetPen(pen);
}

void VideoRenderWidget::ClearRemark()
{
    m_pRender->ClearRemark();
}

void VideoRenderWidget::SetFontSize(int nPointSize)
{
    m_pRender->SetFontSize(nPointSize);
    // QFont accepts only point sizes above zero, so the box keeps its font for other values.
    if (nPointSize <= 0)
        return;
    QFont font = m_pTextEdit->font();
    font.setPointSize(nPointSize);
    m_pTextEdit->setFont(font);
}

void VideoRenderWidget::SetTextColor(const QColor& crColor)
{
    m_pRender->SetTextColor(crColor);
    QPalette palette = m_pTextEdit->palette();
    // The box shows the same colour the renderer was given, so text looks alike while typed and
    // once drawn.
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(crColor, Qt::SolidPattern));
    m_pTextEdit->setPalette(palette);
    m_pTextEdit->update();
}

bool VideoRenderWidget::SavePicture(const QString& strPath, int nWidth, int nHeight)
{
    // The GUI thread reads the newest picture without consuming the hand-off,
    // which belongs to the recording thread.
    const QImage image = m_pRender->PeekLastImage();
    if (image.isNull())
        return false;
    // The picture is stretched to exactly the requested size, even when the proportions differ.
    const QImage scaled = image.scaled(nWidth, nHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return scaled.save(strPath, "JPG", -1);
}

// Undoes the display steps in reverse: scale and origin first, then mirror, then rotation. For a
// 1920 x 1080 frame at 90 degrees in a 540 x 960 widget, the view is 1080 x 1920 and the factor 2.
// Position (100, 200) becomes (200, 400) in the view and (400, 880) in the frame; mirrored, 200
// first becomes 880 and the result is (400, 200).
LPoint VideoRenderWidget::MapToFrame(int x, int y) const
{
    // The ratio of the widths scales both axes, so the mapping relies on the widget having the
    // view's proportions.
    const double f = m_nWidgetWidth > 0 ? static_cast<double>(m_ptViewSize.x) / m_nWidgetWidth : 1.0;
    LCoord sx = static_cast<LCoord>(std::trunc(x * f)) + m_ptViewOrigin.x;
    LCoord sy = static_cast<LCoord>(std::trunc(y * f)) + m_ptViewOrigin.y;
    const bool bSwap = m_nRotate == 90 || m_nRotate == 270;
    // The mirror acts on the picture as turned, whose width is the frame's height after a quarter
    // turn.
    if (m_bMirror)
        sx = (bSwap ? m_nFrameHeight : m_nFrameWidth) - sx;
    const LCoord W = m_nFrameWidth;
    const LCoord H = m_nFrameHeight;
    switch (m_nRotate)
    {
    case 90:
        return {sy, H - sx};
    case 180:
        return {W - sx, H - sy};
    case 270:
        return {W - sy, sx};
    default:
        return {sx, sy};
    }
}

void VideoRenderWidget::paintEvent(QPaintEvent*)
{
    m_pRender->Render(m_ptViewOrigin, m_ptViewSize);
}

void VideoRenderWidget::resizeEvent(QResizeEvent* pEvent)
{
    const QSize size = pEvent->size();
    if (size.width() != m_nWidgetWidth || size.height() != m_nWidgetHeight)
    {
        m_nWidgetWidth = size.width();
        m_nWidgetHeight = size.height();
    }
    // Before the first frame there is no size to build a view from.
    if (m_nFrameWidth != 0 && m_nFrameHeight != 0)
        ResetView();
    m_pRender->OnResize();
}

void VideoRenderWidget::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    Trace("mousePressEvent");
    // The grab brings moves and the release here even when the pointer leaves the widget.
    grabMouse();
    m_bPressed = true;
    const LPoint pt = MapToFrame(pEvent->pos().x(), pEvent->pos().y());
    m_pRender->OnMousePress(static_cast<int>(pt.x), static_cast<int>(pt.y));
}

void VideoRenderWidget::mouseMoveEvent(QMouseEvent* pEvent)
{
    Trace("mouseMoveEvent");
    const LPoint pt = MapToFrame(pEvent->pos().x(), pEvent->pos().y());
    m_pRender->OnMouseMove(static_cast<int>(pt.x), static_cast<int>(pt.y), m_bPressed);
}

void VideoRenderWidget::mouseReleaseEvent(QMouseEvent* pEvent)
{
    // Skips releases that have no left press before them, such as those of a right click.
    if (!m_bPressed)
        return;
    Trace("mouseReleaseEvent");
    releaseMouse();
    const LPoint pt = MapToFrame(pEvent->pos().x(), pEvent->pos().y());
    m_pRender->OnMouseRelease(static_cast<int>(pt.x), static_cast<int>(pt.y));
    m_bPressed = false;
    if (m_pRender->GetRemarkType() == kRemarkText && !m_bSkipText)
    {
        m_pTextEdit->move(pEvent->pos());
        // The anchor is kept in frame pixels, so the text lands on the same picture spot even if
        // the widget is resized while typing.
        m_ptTextAnchor = pt;
        m_pTextEdit->clear();
        m_pTextEdit->show();
        m_pTextEdit->setFocus(Qt::OtherFocusReason);
    }
    // The skip lasts for one release; the next click with the text tool opens the box again.
    m_bSkipText = false;
}

// Replaces QWidget's default handler, which would repaint the widget on each focus change.
void VideoRenderWidget::focusInEvent(QFocusEvent*)
{
    Trace("focusInEvent");
}

bool VideoRenderWidget::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pTextEdit && pEvent->type() == QEvent::FocusOut)
    {
        // Runs on any loss of focus, including to another window. The text is committed while the
        // anchor still belongs to it, before a later release can move the anchor and clear the
        // box.
        CommitText();
        m_pTextEdit->hide();
        Trace("eventFilter---1");
        // A click on the picture took the focus: that click only commits.
        if (QApplication::focusWidget() == this)
            m_bSkipText = true;
    }
    // The base class does not consume the event, so the box still handles its own focus change.
    return QWidget::eventFilter(pWatched, pEvent);
}

void VideoRenderWidget::CommitText()
{
    const QString strText = m_pTextEdit->toPlainText();
    // An empty box draws nothing, so clicking away without typing leaves no remark.
    if (!strText.isEmpty())
        m_pRender->DrawText(static_cast<int>(m_ptTextAnchor.x), static_cast<int>(m_ptTextAnchor.y), strText);
}
