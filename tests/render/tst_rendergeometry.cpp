// Geometry helpers of the drawing tools: rectangles, turning points, the
// arrow and triangle outlines, and the clock.
#include <QDateTime>
#include <QWidget>
#include <QtTest>

#include <cmath>

#include "RenderGeometry.h"

// Checks the geometry helpers against fixed inputs whose results are worked out by hand, to the
// exact pixel where that is practical. For a test with a _data slot, QTest runs that slot first
// and then the test once per row, and QFETCH reads the row's values back by column name. For
// slanted arrows and triangles the tests check properties of the outline within a small tolerance
// instead of listing corners. LPoint is declared as a metatype because test data columns need a
// type known to Qt's meta-type system.
Q_DECLARE_METATYPE(LPoint)

namespace
{
// Turns a point into text for the failure messages, since QVERIFY2 prints just the string it is
// given.
QString Show(const LPoint& pt)
{
    return QStringLiteral("(%1, %2)").arg(pt.x).arg(pt.y);
}

// Compares point by point, in order. The count comes from expected, so pActual must hold at least
// that many points. On the first mismatch QVERIFY2 returns from this helper alone: the failure is
// recorded, but the calling test goes on.
void ComparePoints(const LPoint* pActual, const QVector<LPoint>& expected)
{
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(IsSamePoint(pActual[i], expected[i]),
                 qPrintable(QStringLiteral("point %1: %2 instead of %3").arg(i).arg(Show(pActual[i]), Show(expected[i]))));
}
}  // namespace

// QTest finds the private slots through the meta-object, so a new test has to be declared there,
// and its data slot must carry the same name plus _data.
class TestRenderGeometry : public QObject
{
    Q_OBJECT

private slots:
    void normalizeRect_data();
    void normalizeRect();
    void rectEmptyAndSamePoint();
    void rotatePointTruncatesTowardZero_data();
    void rotatePointTruncatesTowardZero();
    void arrow_data();
    void arrow();
    void arrowTipAndShaftFollowTheDirection_data();
    void arrowTipAndShaftFollowTheDirection();
    void triangle_data();
    void triangle();
    void triangleIsEquilateralInAnyDirection_data();
    void triangleIsEquilateralInAnyDirection();
    void placeWidget();
    void nowMs();
};

void TestRenderGeometry::normalizeRect_data()
{
    QTest::addColumn<LPoint>("p1");
    QTest::addColumn<LPoint>("p2");
    QTest::addColumn<QVector<long>>("ltrb");
    QTest::newRow("forward") << LPoint{10, 20} << LPoint{50, 80} << QVector<long>{10, 20, 50, 80};
    QTest::newRow("reversed") << LPoint{50, 80} << LPoint{10, 20} << QVector<long>{10, 20, 50, 80};
    // Here left comes from p2 and top from p1, so the two axes have to be ordered separately;
    // swapping the points as a whole would not be enough.
    QTest::newRow("crossed") << LPoint{50, 20} << LPoint{10, 80} << QVector<long>{10, 20, 50, 80};
    // With negative values the smaller number is the one further from zero: -5 and -20 give left
    // -20, 3 and -7 give top -7.
    QTest::newRow("negative") << LPoint{-5, 3} << LPoint{-20, -7} << QVector<long>{-20, -7, -5, 3};
}

void TestRenderGeometry::normalizeRect()
{
    QFETCH(LPoint, p1);
    QFETCH(LPoint, p2);
    QFETCH(QVector<long>, ltrb);
    const LRect rc = NormalizeRect(p1, p2);
    QCOMPARE(rc.left, ltrb[0]);
    QCOMPARE(rc.top, ltrb[1]);
    QCOMPARE(rc.right, ltrb[2]);
    QCOMPARE(rc.bottom, ltrb[3]);
}

void TestRenderGeometry::rectEmptyAndSamePoint()
{
    // Zero width alone makes a rectangle empty, and so does zero height in the next check. From 5
    // to 6 on both axes is already one pixel, thus not empty.
    QVERIFY(IsRectEmpty(LRect{5, 5, 5, 9}));
    QVERIFY(IsRectEmpty(LRect{5, 5, 9, 5}));
    QVERIFY(!IsRectEmpty(LRect{5, 5, 6, 6}));
    QVERIFY(IsSamePoint(LPoint{3, -4}, LPoint{3, -4}));
    // This pair differs in y alone and the next one in x alone, by sign only, so a comparison that
    // skips a coordinate or ignores the sign fails.
    QVERIFY(!IsSamePoint(LPoint{3, -4}, LPoint{3, 4}));
    QVERIFY(!IsSamePoint(LPoint{3, -4}, LPoint{-3, -4}));
}

void TestRenderGeometry::rotatePointTruncatesTowardZero_data()
{
    QTest::addColumn<LPoint>("centre");
    QTest::addColumn<LPoint>("point");
    QTest::addColumn<double>("angle");
    QTest::addColumn<LPoint>("expected");
    // 10 turned by 45 degrees: 7.07 -> 7.
    QTest::newRow("45 positive") << LPoint{0, 0} << LPoint{10, 0} << M_PI / 4 << LPoint{7, 7};
    // -7.07 truncates to -7, not -8.
    QTest::newRow("135 negative x") << LPoint{0, 0} << LPoint{10, 0} << 3 * M_PI / 4 << LPoint{-7, 7};
    // A positive angle turns from +x towards +y, which is clockwise on a screen with y growing
    // downwards: the point 10 to the right of the centre ends 10 below it.
    QTest::newRow("quarter about centre") << LPoint{100, 100} << LPoint{110, 100} << M_PI / 2 << LPoint{100, 110};
    // 100 + (-0.5) = 99.5 truncates to 99: the whole coordinate is truncated.
    QTest::newRow("whole value truncated") << LPoint{100, 100} << LPoint{101, 100} << 2 * M_PI / 3 << LPoint{99, 100};
}

void TestRenderGeometry::rotatePointTruncatesTowardZero()
{
    QFETCH(LPoint, centre);
    QFETCH(LPoint, point);
    QFETCH(double, angle);
    QFETCH(LPoint, expected);
    const LPoint byAngle = RotatePoint(centre, point, angle);
    // The overload taking a ready cosine and sine must give the same pixel as the one taking the
    // angle, so both are held to one expected point.
    const LPoint byCosSin = RotatePoint(centre, point, std::cos(angle), std::sin(angle));
    QVERIFY2(IsSamePoint(byAngle, expected), qPrintable(Show(byAngle)));
    QVERIFY2(IsSamePoint(byCosSin, expected), qPrintable(Show(byCosSin)));
}

// The outline starts at a back corner of the shaft, runs along that side to the head, passes the
// tip at index 3 and returns along the other side. For length 120 the shaft is 10 wide on either
// side of the axis, and the head starts 96 from the tail and reaches 6 further out.
void TestRenderGeometry::arrow_data()
{
    QTest::addColumn<LPoint>("tail");
    QTest::addColumn<LPoint>("tip");
    QTest::addColumn<QVector<LPoint>>("outline");
    // L = 120, w = 10, e = 6, s = 96.
    QTest::newRow("right") << LPoint{100, 100} << LPoint{220, 100}
                           << QVector<LPoint>{{100, 90}, {196, 90}, {196, 84}, {220, 100}, {196, 116}, {196, 110}, {100, 110}};
    // The same outline turned by 180 degrees about the tail.
    QTest::newRow("left") << LPoint{220, 100} << LPoint{100, 100}
                          << QVector<LPoint>{{220, 110}, {124, 110}, {124, 116}, {100, 100}, {124, 84}, {124, 90}, {220, 90}};
    // Straight down: a quarter turn clockwise on screen, tip on (0, 120). The
    // half turn 3.141592654 is a hair above pi, so cos is a hair below zero and
    // truncation moves some corners by one pixel (10 - 4e-8 -> 9).
    QTest::newRow("down") << LPoint{0, 0} << LPoint{0, 120}
                          << QVector<LPoint>{{10, 0}, {9, 96}, {15, 96}, {0, 120}, {-16, 95}, {-10, 95}, {-10, 0}};
    // With tail and tip equal there is no direction to follow; the seven points must all fall on
    // that one point.
    QTest::newRow("degenerate") << LPoint{7, 9} << LPoint{7, 9} << QVector<LPoint>(7, LPoint{7, 9});
}

void TestRenderGeometry::arrow()
{
    QFETCH(LPoint, tail);
    QFETCH(LPoint, tip);
    QFETCH(QVector<LPoint>, outline);
    LPoint pts[kArrowPoints];
    CalcArrow(tail, tip, pts);
    ComparePoints(pts, outline);
}

void TestRenderGeometry::arrowTipAndShaftFollowTheDirection_data()
{
    QTest::addColumn<LPoint>("tail");
    QTest::addColumn<LPoint>("tip");
    QTest::newRow("up") << LPoint{50, 300} << LPoint{50, 60};
    QTest::newRow("down right") << LPoint{10, 10} << LPoint{130, 170};
    QTest::newRow("up left") << LPoint{300, 300} << LPoint{100, 150};
    QTest::newRow("down left") << LPoint{300, 10} << LPoint{60, 200};
}

void TestRenderGeometry::arrowTipAndShaftFollowTheDirection()
{
    QFETCH(LPoint, tail);
    QFETCH(LPoint, tip);
    LPoint pts[kArrowPoints];
    CalcArrow(tail, tip, pts);
    // The tip lands on the pointer (within the truncation).
    QVERIFY2(std::labs(pts[3].x - tip.x) <= 1 && std::labs(pts[3].y - tip.y) <= 1, qPrintable(Show(pts[3])));
    // The shaft's back corners sit symmetric about the tail, across the direction.
    const double dx = static_cast<double>(tip.x - tail.x);
    const double dy = static_cast<double>(tip.y - tail.y);
    const double len = std::sqrt(dx * dx + dy * dy);
    // Half the shaft's width is a twelfth of the length cut to a whole number. From (300, 10) to
    // (60, 200) the length is 306.1, cut to 306, which gives 25.5; the check below cuts that again
    // to 25.
    const double half = std::trunc(len) / 12.0;
    for (int i : {0, 6})
    {
        const double ox = static_cast<double>(pts[i].x - tail.x);
        const double oy = static_cast<double>(pts[i].y - tail.y);
        // The dot product divided by the length is the corner's offset measured along the arrow,
        // zero for an exact right angle. The data rows keep tail and tip apart, so len is not
        // zero.
        QVERIFY2(std::fabs(ox * dx + oy * dy) / len <= 1.5, "back corner not across the shaft");
        QVERIFY(std::fabs(std::sqrt(ox * ox + oy * oy) - std::trunc(half)) <= 1.5);
    }
}

void TestRenderGeometry::triangle_data()
{
    QTest::addColumn<LPoint>("apex");
    QTest::addColumn<LPoint>("base");
    QTest::addColumn<LPoint>("a");
    QTest::addColumn<LPoint>("b");
    // The base point is the middle of the side opposite the apex, so its distance from the apex is
    // the triangle's height. Height 100 gives half a side of 100 / sqrt(3) = 57.7, cut to 57,
    // hence 157 and 43.
    QTest::newRow("vertical") << LPoint{100, 100} << LPoint{100, 200} << LPoint{157, 200} << LPoint{43, 200};
    // Pointing the other way does not exchange the corners here: the first one stays on the right.
    QTest::newRow("vertical up") << LPoint{100, 200} << LPoint{100, 100} << LPoint{157, 100} << LPoint{43, 100};
    // Base 100 long, h = 57; cos(pi/2) is 6e-17, so 57 - 6e-15 truncates to 56.
    QTest::newRow("horizontal right") << LPoint{0, 0} << LPoint{100, 0} << LPoint{100, -57} << LPoint{100, 56};
    QTest::newRow("degenerate") << LPoint{5, 6} << LPoint{5, 6} << LPoint{5, 6} << LPoint{5, 6};
}

void TestRenderGeometry::triangle()
{
    QFETCH(LPoint, apex);
    QFETCH(LPoint, base);
    QFETCH(LPoint, a);
    QFETCH(LPoint, b);
    LPoint ptA, ptB;
    CalcTriangle(apex, base, ptA, ptB);
    QVERIFY2(IsSamePoint(ptA, a), qPrintable(Show(ptA)));
    QVERIFY2(IsSamePoint(ptB, b), qPrintable(Show(ptB)));
}

void TestRenderGeometry::triangleIsEquilateralInAnyDirection_data()
{
    QTest::addColumn<LPoint>("apex");
    QTest::addColumn<LPoint>("base");
    QTest::newRow("down right") << LPoint{0, 0} << LPoint{120, 160};
    QTest::newRow("down left") << LPoint{300, 0} << LPoint{100, 150};
    QTest::newRow("up right") << LPoint{0, 300} << LPoint{200, 100};
    QTest::newRow("up left") << LPoint{300, 300} << LPoint{60, 120};
}

// A base side centred on the given point together with three equal sides fixes the shape. From (0,
// 0) to (120, 160) the height is 200, so the sides should measure about 230.9.
void TestRenderGeometry::triangleIsEquilateralInAnyDirection()
{
    QFETCH(LPoint, apex);
    QFETCH(LPoint, base);
    LPoint ptA, ptB;
    CalcTriangle(apex, base, ptA, ptB);
    auto dist = [](const LPoint& p, const LPoint& q) { return std::hypot(double(p.x - q.x), double(p.y - q.y)); };
    // Base centred on the given point, all sides equal (within truncation).
    QVERIFY(std::fabs((ptA.x + ptB.x) / 2.0 - base.x) <= 1.5);
    QVERIFY(std::fabs((ptA.y + ptB.y) / 2.0 - base.y) <= 1.5);
    const double side = dist(ptA, ptB);
    // Corners sit on whole pixels, so the measured lengths cannot agree exactly; the allowance
    // covers the truncation at both ends of a side.
    QVERIFY2(std::fabs(dist(apex, ptA) - side) <= 2.5, qPrintable(QString::number(dist(apex, ptA) - side)));
    QVERIFY2(std::fabs(dist(apex, ptB) - side) <= 2.5, qPrintable(QString::number(dist(apex, ptB) - side)));
}

void TestRenderGeometry::placeWidget()
{
    QWidget parent;
    // The child belongs to the parent, which deletes it when it goes out of scope.
    QWidget* pChild = new QWidget(&parent);
    // Right and bottom are not part of the rectangle: the width is 230 - 30 = 200 and the height
    // 140 - 40 = 100, with no extra pixel.
    PlaceWidget(pChild, LRect{30, 40, 230, 140});
    QCOMPARE(pChild->pos(), QPoint(30, 40));
    QCOMPARE(pChild->size(), QSize(200, 100));
    // Equal minimum and maximum sizes pin the widget, so a layout cannot stretch or shrink it.
    QCOMPARE(pChild->minimumSize(), QSize(200, 100));
    QCOMPARE(pChild->maximumSize(), QSize(200, 100));
}

void TestRenderGeometry::nowMs()
{
    // NowMs has to count milliseconds since the epoch, as Qt does, to fall between the two
    // readings. Equality is allowed because all three can land in the same millisecond.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t now = NowMs();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(now >= before && now <= after);
}

// The widget test needs an application object, which this macro creates before it runs the slots.
QTEST_MAIN(TestRenderGeometry)
#include "tst_rendergeometry.moc"
