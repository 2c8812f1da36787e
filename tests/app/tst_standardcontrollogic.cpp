// The camera buttons' logic on standard controls against a scripted camera:
// a refused set is answered once as the camera gave the reason (inactive:
// auto switch off, out of range: clamped to the range read again), never in
// a loop, and a failing move stops.

#include "Camera/StandardControls.h"
#include "ControlCodes.h"

#include <QtTest>

#include <climits>
#include <deque>
#include <functional>

namespace
{
// A camera with zoom 100..500, focus 0..250 step 5 with its auto switch,
// brightness -64..64; SetValue answers from a script, then Done. A done set
// is rounded to the step and clamped as uvcvideo does, to the range the
// camera reports or to a narrower one it really holds (arrHeld).
class ScriptedAccess final : public IStdControlAccess
{
public:
    std::deque<StdResult> queResults;
    StdRange arrRanges[3] = {{100, 500, 1, 100}, {0, 250, 5, 0}, {-64, 64, 1, 0}};
    StdRange& brightnessNow = arrRanges[2];  // what GetRange reports now
    long arrValues[3] = {100, 0, 0};
    long arrHeldMax[3] = {LONG_MAX, LONG_MAX, LONG_MAX};
    bool bFocusAuto = false;
    int nSlowSets = 0;
    QStringList calls;
    bool* pbReleased = nullptr;

    bool GetRange(StdAxis eAxis, StdRange* pRange) override
    {
        calls << "range";
        *pRange = arrRanges[int(eAxis)];
        return true;
    }
    bool GetValue(StdAxis eAxis, long* pnValue) override
    {
        *pnValue = arrValues[int(eAxis)];
        return true;
    }
    StdResult SetValue(StdAxis eAxis, long nValue) override
    {
        calls << QString("set %1").arg(nValue);
        if (!queResults.empty())
        {
            const StdResult eResult = queResults.front();
            queResults.pop_front();
            if (eResult != StdResult::Done)
                return eResult;
        }
        if (nSlowSets > 0)
        {
            --nSlowSets;  // taken, but the motor has not moved yet
            return StdResult::Done;
        }
        const StdRange& range = arrRanges[int(eAxis)];
        const long nStep = std::max(1L, range.nStep);
        long n = range.nMin + (nValue - range.nMin + nStep / 2) / nStep * nStep;
        n = std::min(std::max(n, range.nMin), std::min(range.nMax, arrHeldMax[int(eAxis)]));
        arrValues[int(eAxis)] = n;
        return StdResult::Done;
    }
    bool HasAuto(StdAuto eAuto) override { return eAuto == StdAuto::Focus; }
    bool GetAuto(StdAuto, bool* pbOn) override
    {
        *pbOn = bFocusAuto;
        return true;
    }
    StdResult SetAuto(StdAuto, bool bOn) override
    {
        calls << QString("auto %1").arg(bOn);
        bFocusAuto = bOn;
        return StdResult::Done;
    }
    bool GetZoomSpeed(long*) override { return false; }
    StdResult SetZoomSpeed(long) override { return StdResult::Failed; }
    void Release() override
    {
        if (pbReleased)
            *pbReleased = true;
        delete this;
    }
};

using Press = std::function<bool(StandardCameraControls&)>;
} // namespace

class TestStandardControlLogic : public QObject
{
    Q_OBJECT

private slots:
    void refusalsAnsweredOnce_data()
    {
        QTest::addColumn<int>("nPress");  // 0 focus far, 1 brighten, 2 zoom in
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<bool>("bAnswer");
        QTest::addColumn<QStringList>("calls");
        const int D = int(StdResult::Done), I = int(StdResult::Inactive), R = int(StdResult::OutOfRange),
                  F = int(StdResult::Failed);
        Q_UNUSED(D);
        QTest::newRow("inactive, switched off, then done")
            << 0 << QList<int>{I} << true << QStringList{"set 5", "auto 0", "set 5"};
        QTest::newRow("inactive twice: given up")
            << 0 << QList<int>{I, I} << false << QStringList{"set 5", "auto 0", "set 5"};
        QTest::newRow("failed: given up at once") << 0 << QList<int>{F} << false << QStringList{"set 5"};
        QTest::newRow("zoom failed: no retry") << 2 << QList<int>{F} << false << QStringList{"set 107"};
        QTest::newRow("brightness out of range twice: given up")
            << 1 << QList<int>{R, R} << false << QStringList{"set 8", "range", "set 4"};
        QTest::newRow("brightness out of range, unchanged range: no retry")
            << 1 << QList<int>{R} << false << QStringList{"set 8", "range"};
    }

    void refusalsAnsweredOnce()
    {
        QFETCH(int, nPress);
        QFETCH(QList<int>, results);
        QFETCH(bool, bAnswer);
        QFETCH(QStringList, calls);
        auto* pAccess = new ScriptedAccess;
        for (int nResult : results)
            pAccess->queResults.push_back(StdResult(nResult));
        StandardCameraControls controls(pAccess);
        if (QString(QTest::currentDataTag()).contains("twice: given up") && nPress == 1)
            pAccess->brightnessNow = {-4, 4, 1, 0};  // the camera's range shrank since it was read
        pAccess->calls.clear();
        const Press arrPresses[] = {[](StandardCameraControls& c) { return c.FocusFar(); },
                                    [](StandardCameraControls& c) { return c.Brighten(); },
                                    [](StandardCameraControls& c) { return c.ZoomIn(); }};
        QCOMPARE(arrPresses[nPress](controls), bAnswer);
        // A move that was refused does not go on by itself.
        QTest::qWait(3 * StandardCameraControls::kMoveIntervalMs);
        if (!bAnswer)
        {
            QCOMPARE(pAccess->calls, calls);
            QVERIFY(!controls.IsMoving());
        }
        else
        {
            QCOMPARE(pAccess->calls.mid(0, calls.size()), calls);
            QVERIFY(controls.IsMoving());
            QVERIFY(controls.StopAdjust());
        }
    }

    void rangeReadAgainAndClamped()
    {
        auto* pAccess = new ScriptedAccess;
        StandardCameraControls controls(pAccess);
        for (int i = 0; i < 3; ++i)
            QVERIFY(controls.Brighten());  // 8, 16, 24
        pAccess->calls.clear();
        pAccess->brightnessNow = {-20, 20, 1, 0};
        pAccess->queResults = {StdResult::OutOfRange};
        QVERIFY(controls.Brighten());  // 32 refused: the new top, 20, once
        QCOMPARE(pAccess->calls, (QStringList{"set 32", "range", "set 20"}));
        pAccess->calls.clear();
        QVERIFY(controls.Brighten());  // at the top already: nothing sent
        QVERIFY(pAccess->calls.isEmpty());
    }

    void moveStepsCoverTheRangeInAboutThreeSeconds()
    {
        auto* pAccess = new ScriptedAccess;
        StandardCameraControls controls(pAccess);
        pAccess->calls.clear();
        QVERIFY(controls.ZoomIn());
        QTRY_VERIFY_WITH_TIMEOUT(!controls.IsMoving(), 20000);  // stopped at the end by itself
        const QStringList sets = pAccess->calls.filter("set ");
        // 400 in steps of 7: 58 steps, 50 ms apart.
        QCOMPARE(sets.size(), 58);
        QCOMPARE(sets.first(), QString("set 107"));
        QCOMPARE(sets.last(), QString("set 500"));
    }

    // Another program (or the camera's own buttons) moved the control since
    // it was read: a press moves on from where the camera is now.
    void pressMovesFromTheCamerasValue_data()
    {
        QTest::addColumn<int>("nPress");  // 0 zoom in, 1 zoom out, 2 focus near, 3 brighten, 4 darken
        QTest::addColumn<int>("nAxis");
        QTest::addColumn<int>("nOutside");
        QTest::addColumn<QString>("strFirstSet");
        QTest::newRow("zoom in") << 0 << int(StdAxis::Zoom) << 400 << "set 407";
        QTest::newRow("zoom out") << 1 << int(StdAxis::Zoom) << 400 << "set 393";
        QTest::newRow("focus near") << 2 << int(StdAxis::Focus) << 200 << "set 195";
        QTest::newRow("brighten") << 3 << int(StdAxis::Brightness) << 40 << "set 48";
        QTest::newRow("darken") << 4 << int(StdAxis::Brightness) << 40 << "set 32";
    }

    void pressMovesFromTheCamerasValue()
    {
        QFETCH(int, nPress);
        QFETCH(int, nAxis);
        QFETCH(int, nOutside);
        QFETCH(QString, strFirstSet);
        auto* pAccess = new ScriptedAccess;
        StandardCameraControls controls(pAccess);
        pAccess->arrValues[nAxis] = nOutside;
        pAccess->calls.clear();
        const Press arrPresses[] = {[](StandardCameraControls& c) { return c.ZoomIn(); },
                                    [](StandardCameraControls& c) { return c.ZoomOut(); },
                                    [](StandardCameraControls& c) { return c.FocusNear(); },
                                    [](StandardCameraControls& c) { return c.Brighten(); },
                                    [](StandardCameraControls& c) { return c.Darken(); }};
        QVERIFY(arrPresses[nPress](controls));
        QVERIFY(controls.StopAdjust());
        QVERIFY(!pAccess->calls.filter("set ").isEmpty());
        QCOMPARE(pAccess->calls.filter("set ").first(), strFirstSet);
    }

    // The camera holds less than its reported range: the program goes on
    // from what the camera reports after each set, not from what it asked.
    void reportedValueAfterASet()
    {
        auto* pAccess = new ScriptedAccess;
        pAccess->arrHeldMax[int(StdAxis::Brightness)] = 20;
        StandardCameraControls controls(pAccess);
        for (int i = 0; i < 4; ++i)
            QVERIFY(controls.Brighten());  // 8, 16, then 20 held
        QCOMPARE(pAccess->arrValues[int(StdAxis::Brightness)], 20L);
        pAccess->calls.clear();
        QVERIFY(controls.Darken());
        QCOMPARE(pAccess->calls, QStringList{"set 12"});  // one step down from 20
        QCOMPARE(pAccess->arrValues[int(StdAxis::Brightness)], 12L);
    }

    // A held zoom stops where the camera stops, though its range goes on.
    void heldMoveEndsWhereTheCameraStops()
    {
        auto* pAccess = new ScriptedAccess;
        pAccess->arrHeldMax[int(StdAxis::Zoom)] = 300;
        StandardCameraControls controls(pAccess);
        pAccess->calls.clear();
        QVERIFY(controls.ZoomIn());
        QTRY_VERIFY_WITH_TIMEOUT(!controls.IsMoving(), 20000);
        const QStringList sets = pAccess->calls.filter("set ");
        // 107 ... 296, 303 held at 300, 307 twice no further: the end.
        QCOMPARE(sets.last(), QString("set 307"));
        QCOMPARE(sets.size(), 31);
        QCOMPARE(pAccess->arrValues[int(StdAxis::Zoom)], 300L);
    }

    // A lens that has not moved yet by the next look does not end a held
    // move: only a value that stays put twice in a row is the end.
    void slowStartDoesNotEndAHeldMove()
    {
        auto* pAccess = new ScriptedAccess;
        pAccess->nSlowSets = 1;
        StandardCameraControls controls(pAccess);
        pAccess->calls.clear();
        QVERIFY(controls.ZoomIn());
        QVERIFY(controls.IsMoving());
        QTRY_VERIFY_WITH_TIMEOUT(!controls.IsMoving(), 20000);
        QCOMPARE(pAccess->arrValues[int(StdAxis::Zoom)], 500L);
        QCOMPARE(pAccess->calls.filter("set ").mid(0, 2), (QStringList{"set 107", "set 107"}));
    }

    // A range in which the control can take one value only counts as no
    // control: its buttons can do nothing and its operations answer false.
    void singleValueRangeCountsAsAbsent_data()
    {
        QTest::addColumn<int>("nAxis");
        QTest::addColumn<long>("nMin");
        QTest::addColumn<long>("nMax");
        QTest::addColumn<long>("nStep");
        QTest::newRow("zoom min == max") << int(StdAxis::Zoom) << 0L << 0L << 1L;
        QTest::newRow("zoom step past the range") << int(StdAxis::Zoom) << 100L << 110L << 20L;
        QTest::newRow("focus min == max") << int(StdAxis::Focus) << 5L << 5L << 1L;
        QTest::newRow("brightness min == max") << int(StdAxis::Brightness) << 3L << 3L << 1L;
        QTest::newRow("brightness step past the range") << int(StdAxis::Brightness) << -64L << 64L << 1000L;
    }

    void singleValueRangeCountsAsAbsent()
    {
        QFETCH(int, nAxis);
        QFETCH(long, nMin);
        QFETCH(long, nMax);
        QFETCH(long, nStep);
        auto* pAccess = new ScriptedAccess;
        pAccess->arrRanges[nAxis] = {nMin, nMax, nStep, nMin};
        pAccess->arrValues[nAxis] = nMin;
        StandardCameraControls controls(pAccess);
        struct Op
        {
            int nCode;
            Press press;
        };
        const QList<Op> ops =
            nAxis == int(StdAxis::Zoom)
                ? QList<Op>{{CONTROL_ZOOM_IN, [](StandardCameraControls& c) { return c.ZoomIn(); }},
                            {CONTROL_ZOOM_OUT, [](StandardCameraControls& c) { return c.ZoomOut(); }}}
            : nAxis == int(StdAxis::Focus)
                ? QList<Op>{{CONTROL_FOCUS_FAR, [](StandardCameraControls& c) { return c.FocusFar(); }},
                            {CONTROL_FOCUS_NEAR, [](StandardCameraControls& c) { return c.FocusNear(); }}}
                : QList<Op>{{CONTROL_BRIGHTEN, [](StandardCameraControls& c) { return c.Brighten(); }},
                            {CONTROL_DARKEN, [](StandardCameraControls& c) { return c.Darken(); }}};
        pAccess->calls.clear();
        for (const Op& op : ops)
        {
            QVERIFY2(!controls.CanControl(op.nCode), qPrintable(QString::number(op.nCode)));
            QVERIFY(!op.press(controls));
        }
        QVERIFY(pAccess->calls.isEmpty());
        // The other controls are untouched by it.
        const int nOther = (nAxis + 1) % 3;
        const int nOtherCode = nOther == int(StdAxis::Zoom)    ? CONTROL_ZOOM_IN
                               : nOther == int(StdAxis::Focus) ? CONTROL_FOCUS_FAR
                                                               : CONTROL_BRIGHTEN;
        QVERIFY(controls.CanControl(nOtherCode));
    }

    // Focus at the end it is pressed towards: nothing can move, so
    // automatic focus is left on; elsewhere the press turns it off.
    void focusAtItsEndLeavesAutofocus_data()
    {
        QTest::addColumn<bool>("bFar");
        QTest::addColumn<long>("nFocus");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("bAutoAfter");
        QTest::newRow("near at 0") << false << 0L << QStringList{} << true;
        QTest::newRow("far at 250") << true << 250L << QStringList{} << true;
        QTest::newRow("near at 100") << false << 100L << QStringList{"auto 0", "set 95"} << false;
    }

    void focusAtItsEndLeavesAutofocus()
    {
        QFETCH(bool, bFar);
        QFETCH(long, nFocus);
        QFETCH(QStringList, calls);
        QFETCH(bool, bAutoAfter);
        auto* pAccess = new ScriptedAccess;
        pAccess->bFocusAuto = true;
        pAccess->arrValues[int(StdAxis::Focus)] = nFocus;
        StandardCameraControls controls(pAccess);
        pAccess->calls.clear();
        QVERIFY(bFar ? controls.FocusFar() : controls.FocusNear());
        QVERIFY(controls.StopAdjust());
        QCOMPARE(pAccess->calls.mid(0, calls.size()), calls);
        if (calls.isEmpty())
            QVERIFY(pAccess->calls.isEmpty());
        QCOMPARE(pAccess->bFocusAuto, bAutoAfter);
    }

    void accessReleasedWithTheControls()
    {
        bool bReleased = false;
        auto* pAccess = new ScriptedAccess;
        pAccess->pbReleased = &bReleased;
        {
            StandardCameraControls controls(pAccess);
            QVERIFY(controls.ZoomIn());
        }  // destroyed while moving: the timer goes with it
        QVERIFY(bReleased);
        QTest::qWait(2 * StandardCameraControls::kMoveIntervalMs);
    }
};

QTEST_MAIN(TestStandardControlLogic)
#include "tst_standardcontrollogic.moc"
