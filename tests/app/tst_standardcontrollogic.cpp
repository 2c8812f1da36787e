// The camera buttons' logic on standard controls against a scripted camera:
// a refused set is answered once as the camera gave the reason (inactive:
// auto switch off, out of range: clamped to the range read again), never in
// a loop, and a failing move stops.

#include "Camera/StandardControls.h"
#include "ControlCodes.h"

#include <QtTest>

#include <deque>
#include <functional>

namespace
{
// A camera with zoom 100..500, focus 0..250 step 5 with its auto switch,
// brightness -64..64; SetValue answers from a script, then Done.
class ScriptedAccess final : public IStdControlAccess
{
public:
    std::deque<StdResult> queResults;
    StdRange brightnessNow = {-64, 64, 1, 0};  // what GetRange reports now
    QStringList calls;
    bool* pbReleased = nullptr;

    bool GetRange(StdAxis eAxis, StdRange* pRange) override
    {
        calls << "range";
        *pRange = eAxis == StdAxis::Zoom ? StdRange{100, 500, 1, 100}
                  : eAxis == StdAxis::Focus ? StdRange{0, 250, 5, 0}
                                            : brightnessNow;
        return true;
    }
    bool GetValue(StdAxis eAxis, long* pnValue) override
    {
        *pnValue = eAxis == StdAxis::Zoom ? 100 : 0;
        return true;
    }
    StdResult SetValue(StdAxis, long nValue) override
    {
        calls << QString("set %1").arg(nValue);
        if (queResults.empty())
            return StdResult::Done;
        const StdResult eResult = queResults.front();
        queResults.pop_front();
        return eResult;
    }
    bool HasAuto(StdAuto eAuto) override { return eAuto == StdAuto::Focus; }
    bool GetAuto(StdAuto, bool* pbOn) override
    {
        *pbOn = false;
        return true;
    }
    StdResult SetAuto(StdAuto, bool bOn) override
    {
        calls << QString("auto %1").arg(bOn);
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
