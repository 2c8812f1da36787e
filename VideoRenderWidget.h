#pragma once

#include <QWidget>

#include "RenderGeometry.h"

class IVideoRender;
class QImage;
class QPen;
class QColor;
class QString;
class QTextEdit;

// The widget showing the live picture. It owns the renderer, feeds it frames
// and paint and resize events, turns mouse positions into frame coordinates
// (undoing the scaling, rotation and mirror) for the drawing tools, and hosts
// the text box of the text tool.
class VideoRenderWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoRenderWidget(QWidget* pParent = nullptr);
    ~VideoRenderWidget() override;

    // Copies the frame into the renderer; always true.
    bool SetImage(const QImage& image);
    void ResetView();
    void SetRotate(int nAngle);
    void SetPen(const QPen& pen);
    void ClearRemark();
    void SetFontSize(int nPointSize);
    void SetTextColor(const QColor& crColor);
    // Saves the last displayed picture scaled to nWidth x nHeight as JPEG.
    // False when nothing was painted yet or the file cannot be written.
    bool SavePicture(const QString& strPath, int nWidth, int nHeight);

    // The renderer, for SetRemarkType, SetMirror, SetMosaic, SetCompare,
    // SetTitle and the recording thread's GetLastImage. Owned by the widget.
    IVideoRender* GetVideoRender() const { return m_pRender; }

    // Mirror flag used to map pointer positions. The video view sets it
    // together with the renderer's SetMirror; this does not call the renderer.
    void SetMirrorFlag(bool bMirror) { m_bMirror = bMirror; }
    bool IsMirrorFlag() const { return m_bMirror; }

    // Widget pixel -> frame pixel under the current view, rotation and mirror.
    LPoint MapToFrame(int x, int y) const;

    // Read-only views of the bookkeeping, for the video view and tests.
    LPoint GetViewOrigin() const { return m_ptViewOrigin; }
    LPoint GetViewSize() const { return m_ptViewSize; }
    int GetRotate() const { return m_nRotate; }
    QTextEdit* GetTextBox() const { return m_pTextEdit; }

public slots:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;

private:
    void CommitText();

    QTextEdit* m_pTextEdit = nullptr;
    LPoint m_ptTextAnchor;
    bool m_bSkipText = false;
    IVideoRender* m_pRender = nullptr;
    int m_nWidgetWidth = 0;
    int m_nWidgetHeight = 0;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    LPoint m_ptViewOrigin;
    LPoint m_ptViewSize;
    int m_nRotate = 0;
    bool m_bPressed = false;
    bool m_bMirror = false;
};
