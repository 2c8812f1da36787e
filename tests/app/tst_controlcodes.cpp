/*
 * Checks the table behind FindControl(): which codes lead to which ICamera operation, which codes
 * have no entry, and which software effect goes with a code and when. Expected values branch on
 * kWindowsBuild, so a run covers just the branch of its own build. The tests only look entries up
 * and share no state, so they can run in any order.
 */
#include "BuildConfig.h"
#include "ControlCodes.h"

#include <QtTest>

class TestControlCodes : public QObject
{
    Q_OBJECT

private slots:
    void cameraOperationsFollowTheirSlots()
    {
        // Codes 1..14 call the operation in slot code + 3, 17..19 slot code + 1.
        // Compare through the member pointers of the interface.
        using Op = bool (ICamera::*)();
        // The index is the slot. The first four stay null because code 1 already lands on slot 4
        // (Auto); code 19 lands on the last one, 20 (StopAdjust).
        const Op kBySlot[21] = {nullptr, nullptr, nullptr, nullptr, &ICamera::Auto, &ICamera::LedOn,
                                &ICamera::LedOff, &ICamera::ZoomIn, &ICamera::ZoomOut, &ICamera::Brighten,
                                &ICamera::Darken, &ICamera::FocusFar, &ICamera::FocusNear, &ICamera::Rotate,
                                &ICamera::Mirror, &ICamera::Negative, &ICamera::BlackWhite,
                                &ICamera::SpareControl, &ICamera::Freeze, &ICamera::Mosaic,
                                &ICamera::StopAdjust};
        for (int nCode = 1; nCode <= 19; ++nCode)
        {
            if (nCode == 15 || nCode == 16)
                continue;
            const ControlEntry* pEntry = FindControl(nCode);
            // QVERIFY returns from the test on failure, so a missing entry is reported before it
            // can be dereferenced.
            QVERIFY(pEntry);
            QCOMPARE(pEntry->nCode, nCode);
            // On Windows these two codes must still have an entry, but without a camera operation;
            // softwareFallbacks() expects Compare and Title for them.
            if (kWindowsBuild && (nCode == 12 || nCode == 13))
            {
                QVERIFY(pEntry->pOperation == nullptr);
                continue;
            }
            // Code 10 gives slot 13 (Rotate) and code 17 gives slot 18 (Freeze). The offset
            // shrinks by two because codes 15 and 16 are left out.
            const int nSlot = nCode <= 14 ? nCode + 3 : nCode + 1;
            QVERIFY2(pEntry->pOperation == kBySlot[nSlot], qPrintable(QString::number(nCode)));
        }
    }

    void notCameraControls()
    {
        // 15 and 16 are the gap inside the range, 0 and 20 its nearest outside neighbours.
        for (int nCode : {-1, 0, 15, 16, 20, 1000})
            QCOMPARE(FindControl(nCode), nullptr);
    }

    void softwareFallbacks_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("effect");
        QTest::addColumn<int>("when");
        using E = SoftwareEffect;
        using W = EffectWhen;
        // The enums travel as int, so the columns need no metatype registration.
        auto row = [](const char* pName, int nCode, E eEffect, W eWhen) {
            QTest::newRow(pName) << nCode << int(eEffect) << int(eWhen);
        };
        row("rotate", 10, E::Rotate, W::CameraFailed);
        row("mirror", 11, E::Mirror, W::CameraFailed);
        row("freeze", 17, E::Freeze, W::CameraFailed);
        row("mosaic", 18, E::Mosaic, W::CameraFailed);
        row("auto", 1, E::None, W::Never);
        if (kWindowsBuild)
        {
            row("zoom in", 4, E::ZoomInHeld, W::Always);
            row("zoom out", 5, E::ZoomOutHeld, W::Always);
            row("stop", 19, E::ZoomRelease, W::Always);
            row("compare", 12, E::Compare, W::Always);
            row("title", 13, E::Title, W::Always);
        }
        else
        {
            // Code 12 is an effect of its own on Windows, while here it has no software side at
            // all.
            row("zoom in", 4, E::None, W::Never);
            row("stop", 19, E::None, W::Never);
            row("negative", 12, E::None, W::Never);
        }
    }
    void softwareFallbacks()
    {
        QFETCH(int, code);
        QFETCH(int, effect);
        QFETCH(int, when);
        const ControlEntry* pEntry = FindControl(code);
        QVERIFY(pEntry);
        QCOMPARE(int(pEntry->eEffect), effect);
        QCOMPARE(int(pEntry->eWhen), when);
    }
};

QTEST_MAIN(TestControlCodes)
#include "tst_controlcodes.moc"
