#pragma once

#include <QLabel>
#include <QSize>
#include <QWidget>

class QImage;
class QPen;
class VideoRenderWidget;

// Laid over the picture while no live picture arrives: the last picture
// dimmed, a short text in the middle. A widget of its own, so photos and
// recordings, which come from the renderer, never carry it. Clicks go through.
class NoSignalSign : public QLabel
{
    Q_OBJECT

public:
    explicit NoSignalSign(QWidget* parent = nullptr);
    // The part of the sign's area where the picture lies; the text is
    // centred there (the whole area when empty).
    void SetPictureRect(const QRect& rcPicture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect m_rcPicture;
};

// Keeps the render widget centred and fitted to the frame's aspect ratio;
// a picture is shrunk to fit but never enlarged.
class VideoViewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoViewWidget(QWidget* parent = nullptr);

    // Hands a frame to the render widget, which copies it.
    void TakeFrame(const QImage& image);
    // The same for a picture of sizePicture converted smaller, into the size
    // it is shown at: the layout follows the picture's own size.
    void TakeFrame(const QImage& image, const QSize& sizePicture);
    void SetRotateAngle(int nAngle);
    void SetPen(const QPen& pen);
    // Shows or hides the sign that no live picture arrives.
    void SetNoSignal(bool bShown);
    bool IsNoSignalShown() const;

    VideoRenderWidget* GetRenderWidget() const { return m_pRenderWidget; }
    QSize GetFittedSize() const { return m_sizeFitted; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutRenderWidget();

    VideoRenderWidget* m_pRenderWidget;
    NoSignalSign* m_pSign;
    int m_nRotateAngle;
    int m_nFrameWidth;
    int m_nFrameHeight;
    QSize m_sizeFitted;
};
