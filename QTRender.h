#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>

#include <mutex>
#include <vector>

#include "BuildConfig.h"
#include "IVideoRender.h"

class QPainter;
class QWidget;

// The one renderer: paints with QPainter into images of the frame size.
// Frame, compose buffers, remark layer and output pictures are QImages so the
// recording thread can read a handed-over picture without the GUI thread.
class QTRender final : public IVideoRender
{
public:
    QTRender();

    // Binds the widget painted by Render; only a first, non-null widget.
    bool Attach(QWidget* pWidget);

    int GetRemarkType() override;
    void SetRemarkType(int nType) override;
    bool SetImage(const QImage& image) override;
    void OnMousePress(int x, int y) override;
    void OnMouseRelease(int x, int y) override;
    void OnMouseMove(int x, int y, bool bHeld) override;
    void SetPen(const QPen& pen) override;
    void SetRotate(int nAngle) override;
    void OnResize() override;
    void Render(const LPoint& ptOrigin, const LPoint& ptSize) override;
    void SetFontSize(int nPointSize) override;
    void SetTextColor(const QColor& crColor) override;
    void DrawText(int x, int y, const QString& strText) override;
    const QImage* GetLastImage() override;
    void ClearRemark() override;
    void Destroy() override;
    void SetMosaic(bool bOn) override;
    void SetMirror(bool bOn) override;
    void SetCompare(bool bOn) override;
    void SetTitle(bool bOn) override;
    QImage PeekLastImage() override;
    bool HasRemarks() override { return m_bRemarkUsed || m_bRegion; }

    // Read-only state for the render widget's owner and the tests.
    QWidget* GetTarget() const { return m_pWidget; }
    const QImage* GetRemarkLayer() const { return m_pLayers[kRemarkLayer]; }
    int GetRotate() const { return m_nRotate; }
    int GetPointCount() const { return m_nPointCount; }
    LPoint GetPoint(int nIndex) const { return m_pts[nIndex]; }
    bool IsDrawing() const { return m_bDrawing; }
    bool HasRegion() const { return m_bRegion; }
    LRect GetRegion() const { return m_rcRegion; }
    LRect GetSavedRegion() const { return m_rcSaved; }
    int GetHitCode() const { return m_nHitCode; }
    QPen GetShapePen() const { return m_penShape; }
    QFont GetTextFont() const { return m_fontText; }
    QColor GetTextColor() const { return m_crText; }
    bool IsMosaic() const { return m_bMosaic; }
    bool IsMirror() const { return m_bMirror; }
    bool IsCompare() const { return m_bCompare; }
    bool IsTitle() const { return m_bTitle; }
    bool HasFrozenHalf() const { return m_pCompareHalf != nullptr; }
    bool HasFrozenTitle() const { return m_pTitleStrip != nullptr; }

private:
    ~QTRender();

    enum
    {
        kCompose0 = 0,
        kCompose1 = 1,
        kRemarkLayer = 2,
        kLayerCount = 3
    };

    // The composition is out of date: asks for a paint (Repaint) or only
    // marks it (MarkStale); a window that cannot paint composes at once.
    void Repaint();
    void MarkStale();
    bool IsOnScreen() const;
    // Composes frame, annotations and effects into the output picture being
    // written and offers it to the reader. GUI thread.
    void ComposeOutput();
    // The plain path: source copied straight into the output picture being
    // written, which then holds the frame; false when it cannot be had.
    bool CopyIntoOutput(const QImage& source);
    // Copies the frame back from the output picture holding it, if one does.
    void TakeFrameBack();
    void AddPoint(int x, int y);
    void DrawShape(QPainter& painter);
    void DrawDoodleSegment(QPainter& painter);
    void DrawRegion(QPainter& painter);
    int HitTestEdge(int x, int y);
    void DragEdge(int x, int y);
    void DrawFrame(QPainter& painter);
    // Only rows nFirstRow, nFirstRow + nRowStep, ... when nRowStep > 1 (the
    // others are left as they were).
    void Compose(QImage& target, int nFirstRow = 0, int nRowStep = 1);
    bool IsPlainFrame() const;
    void ApplyMosaic(QImage& image, bool bMirror);
    void MarkRemark() { m_bRemarkUsed = true; }

    QWidget* m_pWidget = nullptr;
    int m_nWidgetWidth = 0;
    int m_nWidgetHeight = 0;
    int m_nFrameWidth = 0;
    int m_nFrameHeight = 0;
    int m_nRotate = 0;
    QImage m_imgFrame;
    // The output picture that holds the frame instead of m_imgFrame (the
    // plain path), or -1.
    int m_nFrameInOutput = -1;
    QImage* m_pLayers[kLayerCount] = {nullptr, nullptr, nullptr};
    QPen m_penShape;
    QPen m_penEraser;
    bool m_bDrawing = false;
    int m_nRemarkType = 0;
    LPoint m_pts[3];
    int m_nPointCount = 0;
    QFont m_fontText;
    QColor m_crText;
    bool m_bMosaic = false;
    bool m_bMirror = false;
    QPen m_penRegion;
    bool m_bRegion = false;
    LRect m_rcRegion;
    LRect m_rcSaved;
    int m_nHitCode = 0;
    QImage m_imgOutput[2];
    // Whether anything was drawn on the remark layer since it was last
    // emptied; an unused layer is not blended.
    bool m_bRemarkUsed = false;
    // One output row, reused by the mosaic.
    std::vector<quint32> m_vecRow;
    // GUI thread only: a state change since the last composition.
    bool m_bStale = false;
    // Guards the ready flag and the write index (the hand-off).
    std::mutex m_mutex;
    bool m_bReady = false;
    int m_nWriteIndex = 0;
    // Comparison and title effects; never on where the build lacks them.
    bool m_bCompare = false;
    bool m_bTitle = false;
    QImage* m_pCompareHalf = nullptr;
    QImage* m_pTitleStrip = nullptr;
};
