/*
 * Draws a set of icons in code and can lay them out for viewing. One table gives each icon its
 * name, pixel size, panel and drawing function, and the list of icons expands each row into a
 * plain and a "Sel" variant. To draw one, its name is resolved back to a row, a transparent image
 * and the colours are prepared, the painter is moved to the 24-unit grid, and the row's function
 * paints through small helpers. These functions share only the painter, whose pen and brush stay
 * as last set, so the order of pen, brush and shape calls matters. The resource list and the
 * contact sheet are built from the same icon list, while the application icon uses its own 48-unit
 * grid.
 */
#include "IconArt.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

// One family for all icons: pictograms drawn on a 24 x 24 design grid with a
// stroke of 2 units, round caps and joins, light strokes on the dark panels.
// The selected variant ("Sel") puts the pictogram in dark strokes on an amber
// rounded square, so a chosen tool or an effect that is on stands out from the
// panel and from the blue hover colour of the style sheet.

namespace
{

const QColor kLight(245, 247, 250);      // strokes of a plain icon
const QColor kDark(32, 36, 44);          // strokes of a selected icon, dark picture areas
const QColor kHighlight(255, 197, 61);   // background of a selected icon
const QColor kRecordRed(229, 57, 53);
const QColor kControlPanel(98, 104, 116);
const QColor kToolPanel(112, 118, 130);
const QColor kHover(67, 195, 234);

const qreal kStroke = 2.0;               // design units

struct Style
{
    // Read by the glyphs that change more than colours when selected: the lamp gets rays, the
    // record light grows, and the marks on filled areas switch to amber.
    bool bSel;
    QColor crFore;   // strokes
    // DrawIcon sets this to kDark in both variants, so in a selected icon it equals crFore. Marks
    // laid over a crFore fill therefore can't rely on it for contrast.
    QColor crInk;    // dark parts of a picture (shaded regions)
};

// A glyph gets a painter already moved and scaled, so it works in design units from 0 to 24. It
// may leave pen and brush changed, because nothing else is drawn on that image afterwards.
typedef void (*GlyphFn)(QPainter&, const Style&);

// Besides setting the pen this clears the brush, so a fill colour has to be set after the call,
// not before. The width is in the painter's current units: 2 units become 4 pixels where the grid
// is scaled by 2.
void UsePen(QPainter& painter, const QColor& crColor, qreal dWidth = kStroke)
{
    QPen pen(crColor, dWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

void Line(QPainter& painter, qreal dX1, qreal dY1, qreal dX2, qreal dY2)
{
    painter.drawLine(QPointF(dX1, dY1), QPointF(dX2, dY2));
}

// Saving and restoring keeps the caller's pen and brush, so a glyph can go on stroking after a
// dot. With no outline the dot has exactly the given radius.
void Dot(QPainter& painter, const QColor& crColor, qreal dX, qreal dY, qreal dRadius)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(crColor);
    painter.drawEllipse(QPointF(dX, dY), dRadius, dRadius);
    painter.restore();
}

// Builds one path rather than separate lines, so the corners get the pen's round join. The current
// brush fills the shape even when it is left open, so callers that want an outline need an empty
// brush.
void Polyline(QPainter& painter, std::initializer_list<QPointF> listPoints, bool bClosed = false)
{
    QPainterPath path;
    bool bFirst = true;
    for (const QPointF& pt : listPoints)
    {
        // The first point must start the subpath; a lineTo on an empty path would draw from the
        // origin.
        if (bFirst)
            path.moveTo(pt);
        else
            path.lineTo(pt);
        bFirst = false;
    }
    if (bClosed)
        path.closeSubpath();
    painter.drawPath(path);
}

// Six arms with small branches.
void Snowflake(QPainter& painter, qreal dCenterX, qreal dCenterY, qreal dRadius, bool bBranches)
{
    const qreal cx = dCenterX, cy = dCenterY, r = dRadius;
    for (int i = 0; i < 6; ++i)
    {
        // The first arm points straight up and the others follow every 60 degrees. The sine is
        // subtracted because y grows downwards: with centre (12, 12) and radius 10 the first tip
        // is (12, 2).
        const qreal a = qDegreesToRadians(90.0 + 60.0 * i);
        const QPointF tip(cx + r * qCos(a), cy - r * qSin(a));
        Line(painter, cx, cy, tip.x(), tip.y());
        if (!bBranches)
            continue;
        // Branches start at 58 % of the arm and are 36 % long at 45 degrees. Along the arm they
        // reach 0.58 + 0.36 * 0.71, about 0.83 of the radius, so they end short of the tip.
        const qreal rb = r * 0.58;
        const QPointF base(cx + rb * qCos(a), cy - rb * qSin(a));
        // Runs twice, with -1 and +1, for the branch on either side of the arm.
        for (int nSide = -1; nSide <= 1; nSide += 2)
        {
            const qreal b = a + nSide * qDegreesToRadians(45.0);
            const qreal len = r * 0.36;
            Line(painter, base.x(), base.y(), base.x() + len * qCos(b), base.y() - len * qSin(b));
        }
    }
}

// Picture frame of the region and split-screen icons.
const QRectF kFrame(2.5, 4.5, 19, 15);

// ---- Control panel ----------------------------------------------------------

void DrawAuto(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    Polyline(painter, {{4.5, 20}, {10.5, 4.5}, {16.5, 20}});
    // The bar ends just inside the centre lines of the legs, which are at about x = 6.8 and 14.2
    // at this height, so the strokes merge without sticking out.
    Line(painter, 6.9, 14, 14.1, 14);
    // A four-pointed spark: the camera adjusts itself.
    QPainterPath spark;
    // The control points sit only 0.3 units from the centre, which pulls the four edges inwards
    // and leaves slim points. A larger w would make the spark fatter.
    const qreal cx = 19, cy = 5.5, r = 3.6, w = 1.0;
    spark.moveTo(cx, cy - r);
    spark.quadTo(cx + w * 0.3, cy - w * 0.3, cx + r, cy);
    spark.quadTo(cx + w * 0.3, cy + w * 0.3, cx, cy + r);
    spark.quadTo(cx - w * 0.3, cy + w * 0.3, cx - r, cy);
    spark.quadTo(cx - w * 0.3, cy - w * 0.3, cx, cy - r);
    // The thin outline rounds the points and adds 0.4 units: the right one at 22.6 ends at 23.0,
    // still inside the grid.
    painter.setPen(QPen(style.crFore, 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(style.crFore);
    painter.drawPath(spark);
}

void DrawMagnifier(QPainter& painter, const Style& style, bool bPlus)
{
    UsePen(painter, style.crFore);
    painter.drawEllipse(QPointF(10, 10), 7, 7);
    // The handle is half as thick again as the ring. It starts at 15.3, just outside the ring's
    // centre line, which crosses the diagonal at about 14.95.
    UsePen(painter, style.crFore, kStroke * 1.5);
    Line(painter, 15.3, 15.3, 20.5, 20.5);
    // Returns to the normal width for the sign inside the lens.
    UsePen(painter, style.crFore);
    Line(painter, 6.5, 10, 13.5, 10);
    if (bPlus)
        Line(painter, 10, 6.5, 10, 13.5);
}

// These two adapt the shared drawing to the GlyphFn signature, which has no room for the plus
// flag.
void DrawZoomIn(QPainter& painter, const Style& style) { DrawMagnifier(painter, style, true); }
void DrawZoomOut(QPainter& painter, const Style& style) { DrawMagnifier(painter, style, false); }

void DrawLamp(QPainter& painter, const Style& style)
{
    // Bulb: round glass narrowing to the neck, two base rings below.
    QPainterPath glass;
    glass.moveTo(9.2, 16.5);
    glass.lineTo(9.2, 14.8);
    glass.cubicTo(6.6, 13.4, 5.2, 11.3, 5.2, 9.0);
    glass.cubicTo(5.2, 5.2, 8.2, 2.4, 12, 2.4);
    glass.cubicTo(15.8, 2.4, 18.8, 5.2, 18.8, 9.0);
    glass.cubicTo(18.8, 11.3, 17.4, 13.4, 14.8, 14.8);
    glass.lineTo(14.8, 16.5);
    glass.closeSubpath();
    UsePen(painter, style.crFore);
    // The fill has to come after UsePen, which clears the brush. The unselected bulb stays hollow
    // and shows the panel colour.
    if (style.bSel)
        painter.setBrush(Qt::white);   // lit
    painter.drawPath(glass);
    Line(painter, 9.4, 19.2, 14.6, 19.2);
    Line(painter, 10.6, 21.6, 13.4, 21.6);
    if (style.bSel)
    {
        // Rays of the lit lamp.
        UsePen(painter, style.crFore, 1.6);
        // With half the 1.6 width added, the side rays reach exactly 0 and 24, the limits of the
        // grid. Longer or thicker rays would leave the pictogram box.
        Line(painter, 0.8, 9, 2.6, 9);
        Line(painter, 21.4, 9, 23.2, 9);
        Line(painter, 2.6, 2.0, 3.9, 3.3);
        Line(painter, 21.4, 2.0, 20.1, 3.3);
        Line(painter, 2.6, 16.0, 3.9, 14.7);
        Line(painter, 21.4, 16.0, 20.1, 14.7);
    }
}

// Draws eight rays around the fixed centre (12, 12), both radii measured from there. The caller's
// pen is used, and its round caps lengthen each ray by half the stroke at both ends.
void SunRays(QPainter& painter, qreal dInner, qreal dOuter)
{
    for (int i = 0; i < 8; ++i)
    {
        const qreal a = qDegreesToRadians(45.0 * i);
        Line(painter, 12 + dInner * qCos(a), 12 + dInner * qSin(a), 12 + dOuter * qCos(a), 12 + dOuter * qSin(a));
    }
}

void DrawBrighten(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    painter.setBrush(style.crFore);
    painter.drawEllipse(QPointF(12, 12), 4.6, 4.6);
    // The disc with its stroke ends at 5.6 and the rays begin at 6.6 once the cap is counted,
    // which leaves a gap of one unit.
    SunRays(painter, 7.6, 10.4);
}

void DrawDarken(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    painter.drawEllipse(QPointF(12, 12), 4.6, 4.6);
    // Half of the disc dark.
    QPainterPath half;
    half.moveTo(12, 7.4);
    // Starts at the top, where moveTo already stands, and sweeps 180 degrees counter-clockwise
    // over the left side. Closing the path then adds the vertical diameter.
    half.arcTo(QRectF(7.4, 7.4, 9.2, 9.2), 90, 180);
    half.closeSubpath();
    painter.setBrush(style.crFore);
    painter.drawPath(half);
    for (int i = 0; i < 8; ++i)
    {
        const qreal a = qDegreesToRadians(45.0 * i);
        Dot(painter, style.crFore, 12 + 8.6 * qCos(a), 12 + 8.6 * qSin(a), 1.25);
    }
}

// Corners of a viewfinder.
void FocusFrame(QPainter& painter, const Style& style)
{
    // This sets the pen for the corners and leaves it set, so the focus glyphs choose their own
    // pen and brush after calling here.
    UsePen(painter, style.crFore);
    const qreal a = 2.5, b = 21.5, l = 5;
    // Each corner is one three-point path, so its bend is joined round. The coordinates 2.5 and
    // 21.5 leave room for half the stroke and place the frame centrally.
    Polyline(painter, {{a, a + l}, {a, a}, {a + l, a}});
    Polyline(painter, {{b - l, a}, {b, a}, {b, a + l}});
    Polyline(painter, {{b, b - l}, {b, b}, {b - l, b}});
    Polyline(painter, {{a + l, b}, {a, b}, {a, b - l}});
}

void DrawFocusNear(QPainter& painter, const Style& style)
{
    // A flower: the close-up focus mark.
    FocusFrame(painter, style);
    QPainterPath bloom;
    bloom.moveTo(8.4, 6.6);
    bloom.lineTo(10.2, 8.8);
    bloom.lineTo(12, 6.0);
    bloom.lineTo(13.8, 8.8);
    bloom.lineTo(15.6, 6.6);
    bloom.lineTo(15.6, 10.0);
    bloom.cubicTo(15.6, 12.3, 14.0, 13.6, 12, 13.6);
    bloom.cubicTo(10.0, 13.6, 8.4, 12.3, 8.4, 10.0);
    bloom.closeSubpath();
    // The outline of a filled shape widens it on all sides, here by 0.7 units. The full stroke
    // would take more out of the notches between the petals.
    UsePen(painter, style.crFore, 1.4);
    painter.setBrush(style.crFore);
    painter.drawPath(bloom);
    UsePen(painter, style.crFore, 1.6);
    Line(painter, 12, 13.6, 12, 18.4);
    QPainterPath leaf;
    leaf.moveTo(12, 17.6);
    leaf.quadTo(12.6, 14.4, 16.0, 14.6);
    leaf.quadTo(15.6, 17.4, 12, 17.6);
    // The UsePen call for the stem cleared the brush, so the leaf needs its fill set again.
    painter.setBrush(style.crFore);
    painter.drawPath(leaf);
}

void DrawFocusFar(QPainter& painter, const Style& style)
{
    // Mountains: the distance focus mark.
    FocusFrame(painter, style);
    QPainterPath hills;
    hills.moveTo(5.6, 17.2);
    hills.lineTo(10.2, 9.0);
    hills.lineTo(13.2, 14.0);
    hills.lineTo(15.0, 11.4);
    hills.lineTo(18.4, 17.2);
    hills.closeSubpath();
    UsePen(painter, style.crFore, 1.4);
    painter.setBrush(style.crFore);
    painter.drawPath(hills);
}

void DrawRotate(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    // The page, drawn lying on its side after the quarter turn.
    painter.drawRoundedRect(QRectF(2.5, 12.5, 12.5, 9), 1.5, 1.5);
    QPainterPath arc;
    // arcMoveTo puts the path at the start of the arc, without which a line would run in from the
    // origin. The negative sweep goes clockwise from 160 degrees over the top to 0, ending at (20,
    // 10) where the arrow head sits.
    arc.arcMoveTo(QRectF(6, 3, 14, 14), 160);
    arc.arcTo(QRectF(6, 3, 14, 14), 160, -160);
    painter.drawPath(arc);
    // Arrow head at the end of the arc, pointing down.
    Polyline(painter, {{17.0, 7.8}, {20.0, 10.6}, {22.6, 7.4}});
}

void DrawMirror(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    // The two triangles are reflections about x = 12: 9.5 pairs with 14.5 and 2.5 with 21.5. The
    // left one is filled and the right one hollow, so the brush is cleared between them.
    painter.setBrush(style.crFore);
    Polyline(painter, {{9.5, 5.5}, {9.5, 18.5}, {2.5, 18.5}}, true);
    painter.setBrush(Qt::NoBrush);
    Polyline(painter, {{14.5, 5.5}, {14.5, 18.5}, {21.5, 18.5}}, true);
    QPen axis(style.crFore, 1.4, Qt::CustomDashLine, Qt::RoundCap);
    // Dash lengths count in pen widths: 1.2 * 1.4 = 1.68 units drawn and 2.52 left out. The round
    // caps add 0.7 at either end, so about 3.1 units show with gaps of about 1.1.
    axis.setDashPattern({1.2, 1.8});
    painter.setPen(axis);
    Line(painter, 12, 2, 12, 22);
}

void DrawFrozen(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    Snowflake(painter, 12, 12, 10, true);
}

void DrawNegative(QPainter& painter, const Style& style)
{
    // Split screen: the left half frozen, the right half live.
    const QRectF left(kFrame.left(), kFrame.top(), kFrame.width() / 2, kFrame.height());
    UsePen(painter, style.crFore);
    painter.setBrush(style.crFore);
    // The extension by 1.5 equals the corner radius, so the rounded right corners lie beyond the
    // middle line and the fill still has its full height at x = 12.
    painter.drawRoundedRect(left.adjusted(0, 0, 1.5, 0), 1.5, 1.5);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(kFrame, 1.5, 1.5);
    Line(painter, 12, kFrame.top(), 12, kFrame.bottom());
    // The flake lies on a crFore fill. In the plain icon that fill is light and the dark ink shows
    // on it; in the selected one both are dark, so the amber background colour is used.
    UsePen(painter, style.bSel ? kHighlight : style.crInk, 1.3);
    // At this radius the flake is drawn without branches. Centred at (7.25, 12), it stays within
    // the left half.
    Snowflake(painter, left.center().x(), left.center().y(), 4.4, false);
    UsePen(painter, style.crFore, 1.4);
    painter.setBrush(style.crFore);
    Polyline(painter, {{15.2, 9}, {19.2, 12}, {15.2, 15}}, true);
}

void DrawShade(QPainter& painter, const Style& style)
{
    // Picture with a dark block inside the chosen region.
    UsePen(painter, style.crFore);
    painter.drawRoundedRect(kFrame, 1.5, 1.5);
    UsePen(painter, style.crFore, 1.5);
    // Set after UsePen so that the fill survives. DrawEmphasize uses the same rectangle, so the
    // two icons read as opposites of each other.
    painter.setBrush(style.crInk);
    painter.drawRect(QRectF(7, 8.5, 10, 7));
}

void DrawEmphasize(QPainter& painter, const Style& style)
{
    // Picture dark everywhere but the chosen region.
    QPainterPath outside;
    outside.addRoundedRect(kFrame, 1.5, 1.5);
    QPainterPath region;
    region.addRect(QRectF(7, 8.5, 10, 7));
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.crInk);
    // Subtracting the region leaves a real hole, through which the panel or the amber square
    // shows. The outlines are drawn afterwards so that the fill can't cover half of their stroke.
    painter.drawPath(outside.subtracted(region));
    UsePen(painter, style.crFore);
    painter.drawRoundedRect(kFrame, 1.5, 1.5);
    UsePen(painter, style.crFore, 1.5);
    painter.drawRect(QRectF(7, 8.5, 10, 7));
}

void DrawMosaic(QPainter& painter, const Style& style)
{
    // Coarse blocks of different brightness.
    static const int kLevels[4][4] = {{3, 1, 2, 3}, {1, 3, 3, 2}, {2, 3, 1, 1}, {3, 2, 1, 3}};
    // Four cells of 4.6 take 18.4 units, from 2.8 to 21.2, which centres the block in the grid.
    // Half the gap is taken off each side, leaving squares of 3.9 units.
    const qreal cell = 4.6, gap = 0.7, x0 = 2.8, y0 = 2.8;
    painter.setPen(Qt::NoPen);
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            QColor cr = style.crFore;
            // Brightness is done through opacity, so the same three levels work for light squares
            // on a panel and dark ones on amber.
            cr.setAlphaF(kLevels[r][c] == 3 ? 1.0 : kLevels[r][c] == 2 ? 0.6 : 0.28);
            painter.setBrush(cr);
            painter.drawRoundedRect(QRectF(x0 + c * cell + gap / 2, y0 + r * cell + gap / 2, cell - gap, cell - gap),
                              0.6, 0.6);
        }
    }
}

void DrawTitle(QPainter& painter, const Style& style)
{
    // Picture whose top strip is held still: filled strip with a caption.
    const QRectF band(kFrame.left(), kFrame.top(), kFrame.width(), 5.5);
    UsePen(painter, style.crFore);
    painter.setBrush(style.crFore);
    painter.drawRect(band);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(kFrame, 1.5, 1.5);
    // The same contrast rule as in DrawNegative: the caption lies on a crFore strip, so it needs
    // ink in the plain icon and amber in the selected one.
    UsePen(painter, style.bSel ? kHighlight : style.crInk, 1.6);
    Line(painter, 5.5, band.center().y(), 14, band.center().y());
    Line(painter, 16, band.center().y(), 18.5, band.center().y());
    UsePen(painter, style.crFore, 1.4);
    painter.setBrush(style.crFore);
    Polyline(painter, {{10.2, 12.4}, {14.6, 15.2}, {10.2, 18}}, true);
}

// ---- Annotation tools -------------------------------------------------------

void DrawLine(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    Line(painter, 5, 19, 19, 5);
    // Dot puts the pen back, and its radius of 2.2 is larger than half the stroke, so the ends
    // stand out as handles.
    Dot(painter, style.crFore, 5, 19, 2.2);
    Dot(painter, style.crFore, 19, 5, 2.2);
}

void DrawDoodle(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    QPainterPath path;
    path.moveTo(3, 15);
    // The curves join smoothly because each leaves a joint in the direction in which the previous
    // one arrived. At (10, 11) both control points are offset by (0.5, 6.5), on opposite sides;
    // moving just one would make a kink.
    path.cubicTo(5, 5, 9.5, 4.5, 10, 11);
    path.cubicTo(10.5, 17.5, 14.5, 20.5, 16, 13);
    path.cubicTo(17, 8, 19.5, 6, 21, 9);
    painter.drawPath(path);
}

void DrawArrow(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    // The shaft stops half a unit before the tip at (19.5, 4.5), where the round join of the head
    // covers its end.
    Line(painter, 4.5, 19.5, 19, 5);
    Polyline(painter, {{10.5, 4.5}, {19.5, 4.5}, {19.5, 13.5}});
}

void DrawTriangle(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    Polyline(painter, {{12, 4}, {21, 19}, {3, 19}}, true);
}

void DrawRect(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    painter.drawRect(QRectF(4, 6, 16, 12));
}

void DrawRound(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    painter.drawEllipse(QPointF(12, 12), 9, 7);
}

void DrawText(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    // The letter is built from strokes instead of text, so it doesn't depend on the fonts of the
    // machine that draws it.
    Line(painter, 5, 5, 19, 5);
    Line(painter, 12, 5, 12, 19);
    Line(painter, 9, 19, 15, 19);
    Line(painter, 5, 5, 5, 8);
    Line(painter, 19, 5, 19, 8);
}

void DrawErase(QPainter& painter, const Style& style)
{
    // A block eraser lying at an angle; its rubber end filled.
    UsePen(painter, style.crFore);
    QPainterPath tip;
    tip.moveTo(2.8, 14.6);
    tip.lineTo(7.8, 9.6);
    tip.lineTo(14.4, 16.2);
    tip.lineTo(10.0, 20.6);
    tip.lineTo(7.2, 20.6);
    tip.closeSubpath();
    painter.setBrush(style.crFore);
    painter.drawPath(tip);
    painter.setBrush(Qt::NoBrush);
    // Left open because its missing side, from (14.4, 16.2) to (7.8, 9.6), is the edge already
    // stroked with the filled end. Those two points have to match the ones in tip.
    Polyline(painter, {{7.8, 9.6}, {13.6, 3.8}, {20.2, 10.4}, {14.4, 16.2}});
    Line(painter, 14, 20.6, 21.5, 20.6);
}

void DrawClear(QPainter& painter, const Style& style)
{
    // Waste bin.
    UsePen(painter, style.crFore);
    Line(painter, 4, 6, 20, 6);
    Polyline(painter, {{9, 6}, {9, 3}, {15, 3}, {15, 6}});
    Polyline(painter, {{6, 6}, {7, 20}, {17, 20}, {18, 6}});
    UsePen(painter, style.crFore, 1.5);
    Line(painter, 10, 10, 10.2, 17);
    Line(painter, 14, 10, 13.8, 17);
}

// ---- Option panel -----------------------------------------------------------

void Swatch(QPainter& painter, const Style& style, const QBrush& brushFill)
{
    // The fill is the same in both variants and just the ring follows the style, so a colour
    // sample isn't altered by selection. Taking a brush lets plain colours and the gradient share
    // this code.
    painter.setPen(QPen(style.crFore, 1.6));
    painter.setBrush(brushFill);
    painter.drawEllipse(QPointF(12, 12), 8, 8);
}

void DrawBlue(QPainter& painter, const Style& style) { Swatch(painter, style, QColor(0, 0, 255)); }
void DrawRed(QPainter& painter, const Style& style) { Swatch(painter, style, QColor(255, 0, 0)); }
void DrawYellow(QPainter& painter, const Style& style) { Swatch(painter, style, QColor(255, 255, 0)); }
void DrawBlack(QPainter& painter, const Style& style) { Swatch(painter, style, QColor(0, 0, 0)); }

void DrawMore(QPainter& painter, const Style& style)
{
    // A colour wheel: any other colour.
    QConicalGradient wheel(QPointF(12, 12), 90);
    const int nSteps = 6;
    // Six steps need seven stops. The last one, at position 1, has hue 360 % 360 = 0 like the
    // first, so the wheel closes without a seam.
    for (int i = 0; i <= nSteps; ++i)
        wheel.setColorAt(qreal(i) / nSteps, QColor::fromHsv((360 * i / nSteps) % 360, 230, 255));
    Swatch(painter, style, wheel);
    // Swatch leaves its ring pen set, which would otherwise outline the centre spot too.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 210));
    painter.drawEllipse(QPointF(12, 12), 3, 3);
}

// ---- Setting panel ----------------------------------------------------------

void DrawPhoto(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    QPainterPath body;
    body.moveTo(3, 9);
    body.quadTo(3, 7, 5, 7);
    body.lineTo(7.5, 7);
    body.lineTo(9, 4);
    body.lineTo(15, 4);
    body.lineTo(16.5, 7);
    body.lineTo(19, 7);
    body.quadTo(21, 7, 21, 9);
    body.lineTo(21, 18);
    body.quadTo(21, 20, 19, 20);
    body.lineTo(5, 20);
    body.quadTo(3, 20, 3, 18);
    body.closeSubpath();
    painter.drawPath(body);
    painter.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
}

void DrawRecord(QPainter& painter, const Style& style)
{
    // Video camera with its recording light; while recording the light is large.
    UsePen(painter, style.crFore);
    painter.drawRoundedRect(QRectF(3, 7, 12, 10), 2, 2);
    // Open on the left, where the lens part meets the right side of the body at x = 15.
    Polyline(painter, {{15, 11}, {21, 8}, {21, 16}, {15, 13}}, false);
    // The larger light with its 1.0 outline reaches 3.9 units from its centre; the inner edge of
    // the body is 4 units away above and below, so it just fits. The dark outline also separates
    // the red from the amber.
    const qreal r = style.bSel ? 3.4 : 2.4;
    painter.setPen(style.bSel ? QPen(kDark, 1.0) : Qt::NoPen);
    painter.setBrush(kRecordRed);
    painter.drawEllipse(QPointF(9, 12), r, r);
}

void DrawSetting(QPainter& painter, const Style& style)
{
    // Gear: eight teeth around a hub.
    QPainterPath gear;
    const int nTeeth = 8;
    const qreal rOut = 9.4, rIn = 7.0;
    for (int i = 0; i < nTeeth; ++i)
    {
        const qreal a = 360.0 * i / nTeeth;
        // Each tooth rises from a - 15 to a - 8, is flat for 16 degrees and falls until a + 15.
        // The next begins at 45 - 15 = 30 degrees, so the straight line between 15 and 30 forms
        // the valley.
        const qreal angles[4] = {a - 15, a - 8, a + 8, a + 15};
        const qreal radii[4] = {rIn, rOut, rOut, rIn};
        for (int k = 0; k < 4; ++k)
        {
            const qreal t = qDegreesToRadians(angles[k]);
            const QPointF pt(12 + radii[k] * qCos(t), 12 + radii[k] * qSin(t));
            if (i == 0 && k == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
        }
    }
    // Closing draws the last valley, from 330 degrees back to the first point at -15.
    gear.closeSubpath();
    UsePen(painter, style.crFore, kStroke * 0.85);
    painter.drawPath(gear);
    UsePen(painter, style.crFore);
    painter.drawEllipse(QPointF(12, 12), 3, 3);
}

void DrawInfo(QPainter& painter, const Style& style)
{
    UsePen(painter, style.crFore);
    painter.drawEllipse(QPointF(12, 12), 9, 9);
    Dot(painter, style.crFore, 12, 7.5, 1.4);
    UsePen(painter, style.crFore);
    Line(painter, 12, 11, 12, 17);
}

// ---- Table ------------------------------------------------------------------

struct Entry
{
    // The key for FindEntry and the base of the resource file name. Names must be unique, because
    // a search stops at the first match.
    const char* pName;
    int nWidth;
    int nHeight;
    // Groups the icons on the contact sheet, where panels appear in the order in which the table
    // first names them.
    const char* pPanel;
    GlyphFn pDraw;     // null for the pen width samples
    int nPenWidth;     // pen width in pixels for the width samples
};

// Adding a row is enough to bring a new icon into the list, the resource file and the contact
// sheet, in both variants.
const Entry kEntries[] = {
    {"Auto", 60, 60, "ControlPanel", DrawAuto, 0},       // shown at 60 x 60
    {"ZoomIn", 64, 64, "ControlPanel", DrawZoomIn, 0},
    {"ZoomOut", 64, 64, "ControlPanel", DrawZoomOut, 0},
    {"Lamp", 64, 64, "ControlPanel", DrawLamp, 0},
    {"Brighten", 64, 64, "ControlPanel", DrawBrighten, 0},
    {"Darken", 64, 64, "ControlPanel", DrawDarken, 0},
    {"FocusNear", 64, 64, "ControlPanel", DrawFocusNear, 0},
    {"FocusFar", 60, 60, "ControlPanel", DrawFocusFar, 0},   // shown at 60 x 60
    {"Rotate", 64, 64, "ControlPanel", DrawRotate, 0},
    {"Mirror", 64, 64, "ControlPanel", DrawMirror, 0},
    {"Frozen", 64, 64, "ControlPanel", DrawFrozen, 0},
    {"Negative", 64, 64, "ControlPanel", DrawNegative, 0},
    {"Shade", 64, 64, "ControlPanel", DrawShade, 0},
    {"Emphasize", 64, 64, "ControlPanel", DrawEmphasize, 0},
    {"Mosaic", 64, 64, "ControlPanel", DrawMosaic, 0},
    {"Title", 64, 64, "ControlPanel", DrawTitle, 0},
    {"Line", 24, 24, "RemarkView", DrawLine, 0},
    {"Doodle", 24, 24, "RemarkView", DrawDoodle, 0},
    {"Arrow", 24, 24, "RemarkView", DrawArrow, 0},
    {"Triangle", 24, 24, "RemarkView", DrawTriangle, 0},
    {"Rect", 24, 24, "RemarkView", DrawRect, 0},
    {"Round", 24, 24, "RemarkView", DrawRound, 0},
    {"Text", 24, 24, "RemarkView", DrawText, 0},
    {"Erase", 24, 24, "RemarkView", DrawErase, 0},
    {"Clear", 24, 24, "RemarkView", DrawClear, 0},
    // The pen widths of index 0..3 are 1, 3, 5 and 7 pixels; the samples show them as drawn.
    {"Line1", 76, 39, "OptionPanel", nullptr, 1},
    {"Line2", 76, 39, "OptionPanel", nullptr, 3},
    {"Line3", 76, 39, "OptionPanel", nullptr, 5},
    {"Line4", 76, 39, "OptionPanel", nullptr, 7},
    {"Blue", 24, 24, "OptionPanel", DrawBlue, 0},
    {"Red", 24, 24, "OptionPanel", DrawRed, 0},
    {"Yellow", 24, 24, "OptionPanel", DrawYellow, 0},
    {"Black", 24, 24, "OptionPanel", DrawBlack, 0},
    {"More", 24, 24, "OptionPanel", DrawMore, 0},
    {"Photo", 24, 24, "SettingPanel", DrawPhoto, 0},
    {"Record", 24, 24, "SettingPanel", DrawRecord, 0},
    {"Setting", 24, 24, "SettingPanel", DrawSetting, 0},
    {"Info", 24, 24, "SettingPanel", DrawInfo, 0},
};

// IconList appends this suffix and DrawIcon strips it again, so both must use the same constant.
const QString kSel = QStringLiteral("Sel");

// Compares the whole name, case included, and gives null when no row matches. The result points
// into the constant table and needs no release.
const Entry* FindEntry(const QString& strBase)
{
    for (const Entry& e : kEntries)
    {
        if (strBase == QLatin1String(e.pName))
            return &e;
    }
    return nullptr;
}

void DrawSelectedBack(QPainter& painter, const QSize& sizeIcon)
{
    // Inset so that neighbouring selected buttons stay apart; radius in
    // proportion to the smaller side.
    const qreal inset = sizeIcon.height() >= 48 ? 2 : 0.5;
    // Works in image pixels, so it must run before the painter is moved to the design grid. A 64 x
    // 64 icon gives a square of side 60 with radius 12; a 76 x 39 one gives 75 x 38 with radius
    // 7.6.
    const QRectF rc = QRectF(QPointF(0, 0), QSizeF(sizeIcon)).adjusted(inset, inset, -inset, -inset);
    const qreal radius = qMin(rc.width(), rc.height()) * 0.2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kHighlight);
    painter.drawRoundedRect(rc, radius, radius);
}

void DrawPenSample(QPainter& painter, const QSize& sizeIcon, int nPenWidth, const Style& style)
{
    // A stroke of the pen's real width. Odd widths centred on a pixel row, even
    // ones on a row boundary, so the edges stay sharp.
    const qreal y = sizeIcon.height() / 2 + (nPenWidth % 2 ? 0.5 : 0.0);
    painter.setPen(QPen(style.crFore, nPenWidth, Qt::SolidLine, Qt::RoundCap));
    // The height is halved as an integer: 39 / 2 = 19, plus 0.5 for an odd width. A pen of 3 then
    // covers rows 18 to 20 exactly. The margin of 16 leaves room for the round caps, which add 3.5
    // pixels at width 7.
    painter.drawLine(QPointF(16, y), QPointF(sizeIcon.width() - 16, y));
}

} // namespace

// Returns two entries per row, the plain one directly followed by its "Sel" variant.
// DrawContactSheet depends on this order: even indexes are plain and the next index is the
// selected form.
QVector<IconInfo> IconList()
{
    QVector<IconInfo> list;
    for (const Entry& e : kEntries)
    {
        const QSize size(e.nWidth, e.nHeight);
        list.append({QLatin1String(e.pName), size, QLatin1String(e.pPanel)});
        list.append({QLatin1String(e.pName) + kSel, size, QLatin1String(e.pPanel)});
    }
    return list;
}

// Looks at the name alone; the size comes from the table and not from info. An unknown name gives
// a null image, which callers can test with isNull().
QImage DrawIcon(const IconInfo& info)
{
    // A full match in the table wins over the suffix, so a row whose own name ended in "Sel" would
    // still be drawn plain. "LampSel" has no row and becomes "Lamp" with bSel set.
    const bool bSel = info.strName.endsWith(kSel) && !FindEntry(info.strName);
    const QString strBase = bSel ? info.strName.left(info.strName.size() - kSel.size()) : info.strName;
    const Entry* pEntry = FindEntry(strBase);
    if (!pEntry)
        return QImage();
    const QSize size(pEntry->nWidth, pEntry->nHeight);

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn over
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    Style style;
    style.bSel = bSel;
    style.crFore = bSel ? kDark : kLight;
    style.crInk = kDark;
    // The background must come first, or it would cover the pictogram, and before the transform,
    // because it is measured in pixels.
    if (bSel)
        DrawSelectedBack(painter, size);

    if (!pEntry->pDraw)
    {
        // Drawn without the scaling below, so the pen width stays in real pixels.
        DrawPenSample(painter, size, pEntry->nPenWidth, style);
    }
    else
    {
        // Design grid 24 x 24 fitted into the pictogram box of the display size.
        const qreal box = size.height() >= 48 ? 48 : 24;
        // Moving before scaling keeps the offset in pixels. For 64 x 64 it is (64 - 48) / 2 = 8
        // with scale 2, for 60 x 60 it is 6 with the same scale, and for 24 x 24 nothing changes.
        painter.translate((size.width() - box) / 2, (size.height() - box) / 2);
        painter.scale(box / 24, box / 24);
        pEntry->pDraw(painter, style);
    }
    // The painter has to finish with the image before it is converted. Drawing used premultiplied
    // alpha; the result is handed out with plain alpha.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Builds the text of a Qt resource file with one PNG per list entry. The names carry no folder, so
// the images are expected beside that file. They go into the XML unescaped, so table names must
// avoid characters such as & and <.
QString IconResourceList()
{
    QString strText = QStringLiteral("<RCC>\n    <qresource prefix=\"/Lecternia/Resources/Icon\">\n");
    for (const IconInfo& info : IconList())
        strText += QStringLiteral("        <file>%1.png</file>\n").arg(info.strName);
    strText += QStringLiteral("    </qresource>\n</RCC>\n");
    return strText;
}

// Works in two passes: the first places all cells and adds up the band heights, the second paints
// them. The split is needed because the image height is known only after the rows have been
// wrapped.
QImage DrawContactSheet()
{
    const QVector<IconInfo> list = IconList();
    const int nPad = 8, nLabel = 14, nMaxWidth = 1200;

    // For every panel three bands: its own colour, the hover colour of the style
    // sheet, and its own colour doubled. Each cell shows plain and Sel side by side.
    QStringList panels;
    for (const IconInfo& info : list)
    {
        if (!panels.contains(info.strPanel))
            panels.append(info.strPanel);
    }
    // nIndex is the list position of the plain icon; its selected partner is at nIndex + 1.
    struct Cell { int nIndex; QRect rc; };
    struct Band { QColor crBack; int nScale; int nTop; int nHeight; QVector<Cell> cells; };
    QVector<Band> bands;
    int nTop = 0;
    for (const QString& strPanel : panels)
    {
        const QColor crPanel = (strPanel == QLatin1String("ControlPanel") || strPanel == QLatin1String("SettingPanel"))
            ? kControlPanel : kToolPanel;
        const QColor crBacks[3] = {crPanel, kHover, crPanel};
        for (int b = 0; b < 3; ++b)
        {
            // The third band has scale 2. Its height isn't known yet and is filled in after the
            // cells are placed.
            Band band{crBacks[b], b == 2 ? 2 : 1, nTop, 0, {}};
            int x = nPad, y = nTop + nPad, nRowHeight = 0;
            for (int i = 0; i < list.size(); i += 2)
            {
                if (list[i].strPanel != strPanel)
                    continue;
                const QSize sz = list[i].size * band.nScale;
                // Room for both variants and a gap of 6, but at least 70 pixels for the label: a
                // 64-pixel icon takes 134, while a 24-pixel one would need 54 and gets 70.
                const int nCell = qMax(2 * sz.width() + 6, 70);
                // Starts a new row when the cell and its right margin don't fit. The second test
                // keeps the first cell of a row in place even if it is too wide, so no empty row
                // arises.
                if (x + nCell + nPad > nMaxWidth && x > nPad)
                {
                    x = nPad;
                    y += nRowHeight + nLabel + nPad;
                    nRowHeight = 0;
                }
                band.cells.append({i, QRect(x, y, nCell, sz.height())});
                x += nCell + nPad;
                nRowHeight = qMax(nRowHeight, sz.height());
            }
            // Adds the row still open when the loop ends. With two rows of 64-pixel icons at scale
            // 1, the last row starts 94 below the band top, so the height is 94 + 64 + 14 + 8 =
            // 180.
            band.nHeight = y + nRowHeight + nLabel + nPad - nTop;
            nTop += band.nHeight;
            bands.append(band);
        }
    }

    QImage sheet(nMaxWidth, nTop, QImage::Format_ARGB32);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    for (const Band& band : bands)
    {
        painter.fillRect(0, band.nTop, nMaxWidth, band.nHeight, band.crBack);
        for (const Cell& cell : band.cells)
        {
            const QSize sz = list[cell.nIndex].size * band.nScale;
            // Centres the pair when the minimum width applies: (70 - 48 - 6) / 2 = 8 pixels on
            // either side for 24-pixel icons.
            const int x0 = cell.rc.left() + (cell.rc.width() - 2 * sz.width() - 6) / 2;
            for (int k = 0; k < 2; ++k)
            {
                // The icon is always drawn at its own size; in the doubled band drawImage
                // stretches the finished picture to the larger rectangle.
                const QImage icon = DrawIcon(list[cell.nIndex + k]);
                painter.drawImage(QRect(QPoint(x0 + k * (sz.width() + 6), cell.rc.top()), sz), icon);
            }
            painter.setPen(Qt::white);
            // QRect::bottom() is the last row inside the rectangle, so adding 2 leaves one free
            // row above the label.
            painter.drawText(QRect(cell.rc.left(), cell.rc.bottom() + 2, cell.rc.width(), nLabel), Qt::AlignCenter,
                       list[cell.nIndex].strName);
        }
    }
    painter.end();
    return sheet;
}

// Every size here lies within the range that DrawAppIcon accepts.
QVector<int> AppIconSizes()
{
    return {16, 22, 24, 32, 48, 64, 128, 256, 512};
}

// Gives a square icon of nSide pixels, or a null image outside 1 to 4096. The parts are painted
// from back to front, so their order decides what covers what.
QImage DrawAppIcon(int nSide)
{
    if (nSide <= 0 || nSide > 4096)
        return QImage();
    QImage image(nSide, nSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 48 x 48 grid; small sizes get thicker strokes to stay legible.
    painter.scale(nSide / 48.0, nSide / 48.0);
    // At 24 pixels a unit is half a pixel and 4 units give a stroke of 2 pixels; at 32 pixels 3
    // units give 2 as well.
    const qreal dStroke = nSide <= 24 ? 4.0 : 3.0;

    // Tile: the hover blue of the panels, darker towards the bottom.
    QLinearGradient tile(0, 2, 0, 46);
    tile.setColorAt(0, kHover);
    tile.setColorAt(1, QColor(28, 112, 168));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);

    // The sheet under the camera, with two lines of "text".
    painter.setBrush(kLight);
    painter.drawRoundedRect(QRectF(8, 29, 24, 12), 1.5, 1.5);
    // The lines are 1.5 units thick, which is one pixel at size 32. Below that they would be
    // thinner than a pixel and blur, so they are left out.
    if (nSide >= 32)
    {
        UsePen(painter, QColor(140, 150, 165), 1.5);
        Line(painter, 11, 33, 26, 33);
        Line(painter, 11, 37, 22, 37);
    }
    // Base, stand and arm.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(30, 38, 12, 4), 1.5, 1.5);
    UsePen(painter, kDark, dStroke);
    // Runs up from the base and then left to x = 24, which is inside the camera head drawn next,
    // so the head hides the end of the arm.
    Polyline(painter, {QPointF(37, 38), QPointF(37, 10), QPointF(24, 10)});
    // Camera head and its light on the sheet.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDark);
    painter.drawRoundedRect(QRectF(14, 6, 14, 9), 2.5, 2.5);
    painter.setBrush(kHighlight);
    // Centred on the lower edge of the head at y = 15, so half of the lamp hangs below it.
    painter.drawEllipse(QPointF(20, 15), 3.2, 3.2);
    // The same amber at low opacity, so the tile shows through the beam. The cone ends at y = 29,
    // the top edge of the sheet, and is narrower than the sheet.
    painter.setBrush(QColor(255, 197, 61, 90));
    QPolygonF cone;
    cone << QPointF(17.5, 16.5) << QPointF(22.5, 16.5) << QPointF(30, 29) << QPointF(10, 29);
    painter.drawPolygon(cone);
    painter.end();
    return image;
}
