#pragma once

#include <cstdint>

class QWidget;

// Coordinates are the platform's natural signed integer; nothing here depends
// on its width.
using LCoord = long;

struct LPoint
{
    LCoord x = 0;
    LCoord y = 0;
};

// Right and bottom are exclusive: width = right - left, height = bottom - top.
struct LRect
{
    LCoord left = 0;
    LCoord top = 0;
    LCoord right = 0;
    LCoord bottom = 0;
};

// The rectangle spanned by two corners, whichever way they were given.
LRect NormalizeRect(const LPoint& pt1, const LPoint& pt2);
bool IsRectEmpty(const LRect& rc);
bool IsSamePoint(const LPoint& pt1, const LPoint& pt2);

// Moves the widget to (left, top) and fixes its size to the rectangle's.
void PlaceWidget(QWidget* pWidget, const LRect& rc);

// Turns pt about ptCentre (y grows downwards, so a positive angle turns
// clockwise on screen). Each coordinate is truncated toward zero.
LPoint RotatePoint(const LPoint& ptCentre, const LPoint& pt, double dAngle);
LPoint RotatePoint(const LPoint& ptCentre, const LPoint& pt, double dCos, double dSin);

// Equilateral triangle with apex ptApex whose base is centred on ptBase:
// the two base corners.
void CalcTriangle(const LPoint& ptApex, const LPoint& ptBase, LPoint& ptA, LPoint& ptB);

// Outline of a block arrow from the tail to the tip: seven corners, closed
// by joining the last to the first.
constexpr int kArrowPoints = 7;
void CalcArrow(const LPoint& ptTail, const LPoint& ptTip, LPoint pts[kArrowPoints]);

// Wall-clock milliseconds since 1970-01-01 UTC.
std::int64_t NowMs();
