#pragma once

#include "RenderGeometry.h"

class QColor;
class QImage;
class QPen;
class QString;
class QWidget;

// Remark types: the annotation tools and operations.
enum RemarkType
{
    kRemarkNone = 0,
    kRemarkLine = 1,
    kRemarkDoodle = 2,
    kRemarkArrow = 3,
    kRemarkTriangle = 4,
    kRemarkRectangle = 5,
    kRemarkDiamond = 6,
    kRemarkRound = 7,
    kRemarkText = 8,
    kRemarkErase = 9,
    kRemarkClear = 10,
    kRemarkEmphasize = 11,
    kRemarkShade = 12,
};

// The render surface: keeps the newest frame and a layer of annotations,
// composes them with the software effects and paints the result into its
// widget. Everything runs on the GUI thread except GetLastImage, which the
// recording thread calls.
//
// The order of the operations is fixed. There is deliberately no virtual
// destructor: a renderer is ended only through Destroy().
class IVideoRender
{
public:
    virtual int GetRemarkType() = 0;
    virtual void SetRemarkType(int nType) = 0;
    // Copies the frame; always true.
    virtual bool SetImage(const QImage& image) = 0;
    // Pointer input in frame coordinates.
    virtual void OnMousePress(int x, int y) = 0;
    virtual void OnMouseRelease(int x, int y) = 0;
    virtual void OnMouseMove(int x, int y, bool bHeld) = 0;
    virtual void SetPen(const QPen& pen) = 0;
    virtual void SetRotate(int nAngle) = 0;
    virtual void OnResize() = 0;
    // Called from the widget's paint event: ptOrigin/ptSize (width, height)
    // select the part of the output picture stretched over the widget.
    virtual void Render(const LPoint& ptOrigin, const LPoint& ptSize) = 0;
    virtual void SetFontSize(int nPointSize) = 0;
    virtual void SetTextColor(const QColor& crColor) = 0;
    virtual void DrawText(int x, int y, const QString& strText) = 0;
    // Double-buffer hand-off for the recording thread (any thread). The
    // picture stays untouched until this caller's next GetLastImage; it is a
    // null image before the first Render. Only one thread may consume
    // pictures this way; the GUI thread uses PeekLastImage instead.
    virtual const QImage* GetLastImage() = 0;
    // Empties the annotation layer; shows at the next paint.
    virtual void ClearRemark() = 0;
    virtual void Destroy() = 0;
    virtual void SetMosaic(bool bOn) = 0;
    virtual void SetMirror(bool bOn) = 0;
    // Split-screen comparison and frozen title strip: Windows build only,
    // ignored by the macOS build.
    virtual void SetCompare(bool bOn) = 0;
    virtual void SetTitle(bool bOn) = 0;
    // GUI thread only: the newest painted output picture (null before the
    // first Render) without taking part in the hand-off, so a photo taken
    // during a recording never frees a picture the recording thread holds.
    virtual QImage PeekLastImage() = 0;
    // Whether annotations or a region lie over the picture: they are kept in
    // the frame's own pixels, so the frame must then be the full picture.
    virtual bool HasRemarks() = 0;

protected:
    ~IVideoRender() = default;
};

// Creates the renderer and attaches it to the widget it paints into.
IVideoRender* CreateVideoRender(QWidget* pWidget);
