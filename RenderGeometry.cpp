/*
 * Computes the corner points of triangles and arrows from two given points, with small helpers for
 * rectangles, rotation, widget placement and time. The shapes are worked out in double and cut
 * back to LCoord through Trunc, so corners can be off by a fraction of a unit. Both shape
 * functions treat the axis-aligned case that includes coinciding points separately, which keeps
 * the general path from dividing by zero.
 */
#include "RenderGeometry.h"

#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace
{
// tan 30 degrees: base half-width per unit of height of an equilateral triangle.
constexpr double kTan30 = 0.57735026918963;
// The half turn used by the arrow for tips to the left of the tail.
constexpr double kHalfTurn = 3.141592654;

// Rounds toward zero, not down: 7.6 gives 7 and -7.6 gives -7.
LCoord Trunc(double dValue)
{
    return static_cast<LCoord>(std::trunc(dValue));
}
}  // namespace

LRect NormalizeRect(const LPoint& pt1, const LPoint& pt2)
{
    LRect rc;
    rc.left = pt1.x < pt2.x ? pt1.x : pt2.x;
    rc.right = pt1.x < pt2.x ? pt2.x : pt1.x;
    rc.top = pt1.y < pt2.y ? pt1.y : pt2.y;
    rc.bottom = pt1.y < pt2.y ? pt2.y : pt1.y;
    return rc;
}

bool IsRectEmpty(const LRect& rc)
{
    // Tests equality only, so a rectangle with swapped edges counts as non-empty; NormalizeRect
    // puts the edges in order.
    return rc.left == rc.right || rc.top == rc.bottom;
}

bool IsSamePoint(const LPoint& pt1, const LPoint& pt2)
{
    return pt1.x == pt2.x && pt1.y == pt2.y;
}

void PlaceWidget(QWidget* pWidget, const LRect& rc)
{
    if (pWidget == nullptr)
        return;
    pWidget->move(static_cast<int>(rc.left), static_cast<int>(rc.top));
    // Right and bottom are exclusive: edges 10 and 110 give a width of 100. The fixed size also
    // sets the widget's minimum and maximum.
    pWidget->setFixedSize(static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
}

// Taking the cosine and sine lets CalcArrow compute them once for all its points. With y growing
// downward, a positive angle turns clockwise.
LPoint RotatePoint(const LPoint& ptCentre, const LPoint& pt, double dCos, double dSin)
{
    const double dx = static_cast<double>(pt.x - ptCentre.x);
    const double dy = static_cast<double>(pt.y - ptCentre.y);
    LPoint ptOut;
    ptOut.x = Trunc(static_cast<double>(ptCentre.x) + dx * dCos - dy * dSin);
    ptOut.y = Trunc(static_cast<double>(ptCentre.y) + dx * dSin + dy * dCos);
    return ptOut;
}

LPoint RotatePoint(const LPoint& ptCentre, const LPoint& pt, double dAngle)
{
    return RotatePoint(ptCentre, pt, std::cos(dAngle), std::sin(dAngle));
}

void CalcTriangle(const LPoint& ptApex, const LPoint& ptBase, LPoint& ptA, LPoint& ptB)
{
    if (ptApex.x == ptBase.x)
    {
        // Coinciding points end here too, with h = 0 and both corners on the apex. Apex (0, 0) and
        // base (0, 100) give (57, 100) and (-57, 100).
        const LCoord h = Trunc(static_cast<double>(std::labs(ptBase.y - ptApex.y)) * kTan30);
        ptA = {ptApex.x + h, ptBase.y};
        ptB = {ptApex.x - h, ptBase.y};
        return;
    }
    const double dx = static_cast<double>(ptBase.x - ptApex.x);
    const double dy = static_cast<double>(ptBase.y - ptApex.y);
    const double d = std::sqrt(dx * dx + dy * dy);
    const double h = static_cast<double>(Trunc(d * kTan30));
    const bool bDown = ptApex.y < ptBase.y;
    const double dLength = bDown ? d : -d;
    // The sum is truncated, not the length, so the result depends on where the apex lies: with
    // dLength -50.7, apex y 10 gives -50 and apex y 100 gives -51.
    const double t = static_cast<double>(Trunc(static_cast<double>(ptApex.y) + dLength) - ptApex.y);
    double dTheta = std::asin(dx / d);
    if (bDown)
        dTheta = -dTheta;
    // Apex (0, 0) and base (30, 40): d = 50, h = 28, c = 0.8, s = -0.6, so ptA is (7, 56) and ptB
    // (52, 23).
    const double c = std::cos(dTheta);
    const double s = std::sin(dTheta);
    const double px = static_cast<double>(ptApex.x);
    const double py = static_cast<double>(ptApex.y);
    ptA = {Trunc(px - h * c - t * s), Trunc(py - h * s + t * c)};
    ptB = {Trunc(px + h * c - t * s), Trunc(py + h * s + t * c)};
}

void CalcArrow(const LPoint& ptTail, const LPoint& ptTip, LPoint pts[kArrowPoints])
{
    const LCoord dx = ptTip.x - ptTail.x;
    const LCoord dy = ptTip.y - ptTail.y;
    LCoord L;
    if (dy == 0)
        L = std::labs(dx);
    else
        L = Trunc(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    // L = 180 gives w = 15, e = 10, s = 144: a shaft 30 thick and a head 50 wide and 36 long.
    const LCoord w = L / 12;
    const LCoord e = (2 * w) / 3;
    const LCoord s = (4 * L) / 5;
    // Pointing along +x, offsets from the tail.
    const LPoint offsets[kArrowPoints] = {
        {0, -w}, {s, -w}, {s, -w - e}, {L, 0}, {s, w + e}, {s, w}, {0, w},
    };

    if (dy == 0)
    {
        // Negating both offsets is an exact half turn, so the point order matches the rotated case
        // without any rounding.
        const LCoord sign = ptTip.x >= ptTail.x ? 1 : -1;
        for (int i = 0; i < kArrowPoints; ++i)
            pts[i] = {ptTail.x + sign * offsets[i].x, ptTail.y + sign * offsets[i].y};
        return;
    }
    const double dSin = static_cast<double>(dy) / static_cast<double>(L);
    double dTheta = std::asin(dSin);
    // asin only covers tips to the right. Tail (0, 0) and tip (-30, 40) give about 53 degrees,
    // turned here into 127.
    if (ptTail.x >= ptTip.x)
        dTheta = kHalfTurn - dTheta;
    const double c = std::cos(dTheta);
    const double sn = std::sin(dTheta);
    for (int i = 0; i < kArrowPoints; ++i)
    {
        const LPoint pt = {ptTail.x + offsets[i].x, ptTail.y + offsets[i].y};
        pts[i] = RotatePoint(ptTail, pt, c, sn);
    }
}

std::int64_t NowMs()
{
    using namespace std::chrono;
    // Wall-clock time: if the system clock is set back between two calls, their difference can be
    // negative.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
