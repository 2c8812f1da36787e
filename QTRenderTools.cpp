// The renderer's drawing tools: pointer handling, the pen shapes, the
// freehand line, the shade and emphasize region with its edges.

#include "QTRender.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

namespace
{
// Turns pointer input into annotations. A press sets the first point, held moves replace the
// second or, for the freehand line, draw curve pieces straight onto the remark layer, and the
// release draws the finished shape there. The emphasize and shade types keep a rectangle,
// m_rcRegion, instead of painting into the layer on release. Once it exists, moves without a
// button pick an edge and held moves drag it, so a drag relies on the hit code left by the last
// hover.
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

void QTRender::OnMousePress(int x, int y)
{
    if (m_pLayers[kRemarkLayer] == nullptr)
        return;
    // With a region in place the press begins an edge drag, so the stored points stay untouched.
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
        // Hit testing is left out while the button is held, so the edge picked before the press
        // stays picked for the whole drag.
        HitTestEdge(x, y);
    }
}

void QTRender::OnMouseRelease(int x, int y)
{
    QImage* pRemark = m_pLayers[kRemarkLayer];
    if (pRemark == nullptr)
        return;
    m_bDrawing = false;
    // Must come before the painter below: for the freehand line AddPoint may open its own painter
    // on this layer, and an image takes only one active painter at a time.
    AddPoint(x, y);
    {
        QPainter painter(pRemark);
        switch (m_nRemarkType)
        {
        case kRemarkErase:
        {
            const LRect rc = NormalizeRect(m_pts[0], m_pts[1]);
            // Clear makes the covered pixels transparent whatever the brush colour, so the erased
            // area shows the frame again.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(ToQRect(rc), QBrush(QColor(0, 0, 0, 0), Qt::SolidPattern));
            break;
        }
        case kRemarkEmphasize:
        case kRemarkShade:
            // When a region already exists the release only ends an edge drag; the saved rectangle
            // keeps the first choice, which bounds later drags.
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
    // Without points, the two-point cases of DrawShape draw nothing until the next drag.
    m_nPointCount = 0;
    Repaint();
    if (m_pWidget != nullptr)
        m_pWidget->setCursor(Qt::ArrowCursor);
}

// The freehand line collects three points per curve; the other types keep the first point and
// overwrite the second, so the shape follows the pointer.
void QTRender::AddPoint(int x, int y)
{
    if (m_nRemarkType == kRemarkDoodle)
    {
        // Keeps the index within the three elements of m_pts for the write below.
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
            // For points A, B, C, D, E, joining at the ends gives the curves A-B-C and C-D-E;
            // overlapping gives A-B-C, B-C-D and C-D-E.
            if constexpr (kBuild.bDoodleSegmentsJoinAtEnds)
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
    // The curve starts at the first point and ends at the third; the middle one is the control
    // point, which bends the curve without lying on it in general.
    path.quadTo(ToQPoint(m_pts[1]), ToQPoint(m_pts[2]));
    painter.drawPath(path);
    MarkRemark();
    Repaint();
}

// Draws the current type from the first two points, or the region if there is one. OnMouseRelease
// handles the erase, emphasize and shade types itself and does not come here with them.
void QTRender::DrawShape(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // A press alone leaves one point, so nothing is drawn until a move or release supplies the
    // second.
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
            // The corners are the midpoints of the rectangle's sides. Left 10, top 20, right 50,
            // bottom 40 give cx 30 and cy 30, so the corners are (10,30), (30,20), (50,30) and
            // (30,40).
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
            // Only an outline of the area to erase; the clearing itself happens in OnMouseRelease.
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

// Emphasize blackens everything around the region, shade the region itself; both then outline it.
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
        // Left and right bars take the full height, top and bottom ones only the span between
        // them, so the bars do not overlap. In a 100 by 80 frame with a region from (20,10) to
        // (60,50), they measure 20x80, 40x80, 40x10 and 40x30. A bar without positive size is
        // skipped.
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

// Looks for the pointer in a band three pixels wide just outside each edge. Codes 1 to 4 are left,
// right, top and bottom; 5 to 8 are top left, top right, bottom left and bottom right; 0 is no
// edge. DragEdge and the cursor table depend on this numbering.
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
    // A side already found turns into a corner. With left 100 and top 50, the point (98,48) first
    // gives 1, then 5.
    if (bTop)
        nCode = nCode == 1 ? 5 : nCode == 2 ? 6 : 3;
    if (bBottom)
        nCode = nCode == 1 ? 7 : nCode == 0 ? 4 : 8;
    m_nHitCode = nCode;

    if (m_pWidget != nullptr)
    {
        // Indexed by the hit code, so the order must match it: 5 and 8 share one diagonal, 6 and 7
        // the other.
        static const Qt::CursorShape kCursors[9] = {
            Qt::ArrowCursor,     Qt::SizeHorCursor,   Qt::SizeHorCursor,   Qt::SizeVerCursor,   Qt::SizeVerCursor,
            Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
        };
        m_pWidget->setCursor(kCursors[nCode]);
    }
    return nCode;
}

// Moves the edges named by the hit code; a corner code moves two, and 0 moves none. A position
// beyond the bound is ignored, leaving the edge where it was: with a saved right of 200, a left
// edge accepts 199 but not 200.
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
