#pragma once

#include <QSize>
#include <QWidget>

class QImage;
class QPen;
class VideoRenderWidget;

// Keeps the render widget centred and fitted to the frame's aspect ratio;
// a picture is shrunk to fit but never enlarged.
class VideoViewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoViewWidget(QWidget* parent = nullptr);

    // Hands a frame to the render widget, which copies it.
    void TakeFrame(const QImage& image);
    void SetRotateAngle(int nAngle);
    void SetPen(const QPen& pen);

    VideoRenderWidget* GetRenderWidget() const { return m_pRenderWidget; }
    QSize GetFittedSize() const { return m_sizeFitted; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutRenderWidget();

    VideoRenderWidget* m_pRenderWidget;
    int m_nRotateAngle;
    int m_nFrameWidth;
    int m_nFrameHeight;
    QSize m_sizeFitted;
};
