/*
 * Checks a row of sixteen icon buttons that reports clicks as integer codes through one signal and
 * shows its state by swapping icons. Every test gets a new panel from init, which also resets the
 * global rotation angle; cleanup deletes the panel and resets the angle again. Buttons are looked
 * up by object name and pressed with simulated mouse events, while a signal spy records the codes
 * for comparison in order. Several expectations depend on kWindowsBuild, since some buttons are
 * disabled or behave differently in the other build.
 */
#include "BuildConfig.h"
#include "ControlPanel.h"
#include "Globals.h"
#include "PanelTestSupport.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace
{
// Takes the first argument of each recorded emission, oldest first. Comparing the whole list
// catches extra, missing and misordered codes alike.
QList<int> Codes(const QSignalSpy& spy)
{
    QList<int> list;
    for (const QList<QVariant>& args : spy)
        list << args.at(0).toInt();
    return list;
}
} // namespace

class TestControlPanel : public QObject
{
    Q_OBJECT

private:
    // Has no parent, so the test owns it: init creates it and cleanup must delete it.
    ControlPanel* m_pPanel = nullptr;

    // Gives null if no button has this name. Subclasses match too, which is how the GlPushButton
    // of the Windows build is found.
    QPushButton* Button(const char* pName) { return m_pPanel->findChild<QPushButton*>(pName); }
    void Click(const char* pName)
    {
        // A failed check returns from this helper only. The calling test is marked as failed but
        // carries on with its next line.
        QPushButton* pButton = Button(pName);
        QVERIFY2(pButton, pName);
        QTest::mouseClick(pButton, Qt::LeftButton);
    }

private slots:
    void init()
    {
        // Must come before the constructor, so that the panel starts with an unrotated view
        // whatever ran before.
        g_nRotateAngle = 0;
        m_pPanel = new ControlPanel;
        m_pPanel->resize(1058, 72);
        m_pPanel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pPanel));
    }
    void cleanup()
    {
        delete m_pPanel;
        m_pPanel = nullptr;
        // The rotate tests change this global, and cleanup runs even when one of them stops
        // halfway.
        g_nRotateAngle = 0;
    }

    void formAndButtons()
    {
        QCOMPARE(m_pPanel->objectName(), QString("ControlPanel"));
        QCOMPARE(m_pPanel->minimumSize(), QSize(1058, 72));
        QCOMPARE(m_pPanel->maximumHeight(), 72);
        QCOMPARE(m_pPanel->focusPolicy(), Qt::StrongFocus);
        // Listed in display order from left to right; the position check in the loop depends on
        // it.
        const char* const pNames[] = {"autoButton",     "zoomInButton", "zoomOutButton",   "ledButton",
                                      "brightenButton", "darkenButton", "focusNearButton", "focusFarButton",
                                      "rotateButton",   "mirrorButton", "frozenButton",    "negativeButton",
                                      "shadeButton",    "emphasizeButton", "mosaicButton", "blackWhiteButton"};
        // Below any valid position, so the first button passes the comparison.
        int nPreviousX = -1;
        for (const char* pName : pNames)
        {
            QPushButton* pButton = Button(pName);
            QVERIFY2(pButton, pName);
            QVERIFY(pButton->isFlat());
            QVERIFY(pButton->text().isEmpty());
            QVERIFY(!pButton->toolTip().isEmpty());
            QCOMPARE(pButton->maximumSize(), QSize(64, 64));
            QVERIFY2(pButton->x() > nPreviousX, pName);  // display order left to right
            nPreviousX = pButton->x();
        }
        QCOMPARE(Button("autoButton")->iconSize(), QSize(60, 60));
        QCOMPARE(Button("focusFarButton")->iconSize(), QSize(60, 60));
        QCOMPARE(Button("rotateButton")->iconSize(), QSize(64, 64));
        // Two object names differ from what the buttons offer: the tool tips read "compare on one
        // screen" and "title". The expected icon and the codes further down follow the tool tips.
        QCOMPARE(Button("negativeButton")->toolTip(), QString("同屏对比"));
        QCOMPARE(Button("blackWhiteButton")->toolTip(), QString("标题"));

        // Comparing with the flag tests both builds: what must be on in one must be off in the
        // other.
        const bool bWin = kWindowsBuild;
        QCOMPARE(Button("ledButton")->isEnabled(), bWin);
        QCOMPARE(Button("negativeButton")->isEnabled(), bWin);
        QCOMPARE(Button("blackWhiteButton")->isEnabled(), bWin);
        QCOMPARE(Button("focusNearButton")->autoRepeat(), bWin);
        QCOMPARE(Button("focusFarButton")->autoRepeat(), bWin);
        QCOMPARE(QByteArray(Button("zoomInButton")->metaObject()->className()),
                 QByteArray(bWin ? "GlPushButton" : "QPushButton"));
        QCOMPARE(m_pPanel->testAttribute(Qt::WA_AcceptTouchEvents), bWin);
    }

    void layoutCentresTheRow_data()
    {
        QTest::addColumn<int>("nWidth");
        QTest::addColumn<int>("nFirstX");
        // The row is 15 steps of 66 plus a last button of 64, 1054 in all. The first button stands
        // at half the remaining width: (1258 - 1054) / 2 = 102. For 1059 the half of 5 is rounded
        // down to 2.
        QTest::newRow("minimum") << 1058 << 2;
        QTest::newRow("wider") << 1258 << 102;
        QTest::newRow("odd") << 1059 << 2;
    }
    void layoutCentresTheRow()
    {
        QFETCH(int, nWidth);
        QFETCH(int, nFirstX);
        QCOMPARE(m_pPanel->GetButtonsWidth(), 1054);
        m_pPanel->resize(nWidth, 72);
        QCOMPARE(Button("autoButton")->pos(), QPoint(nFirstX, 2));
        QCOMPARE(Button("zoomInButton")->pos(), QPoint(nFirstX + 66, 2));
        QCOMPARE(Button("blackWhiteButton")->pos(), QPoint(nFirstX + 15 * 66, 2));
        QCOMPARE(m_pPanel->height(), 72);
    }

    void paintsItsBackground()
    {
        // Both sampled points lie outside the buttons, which start at x = 2 and end before the
        // last column, so only the background can show there.
        const QImage image = m_pPanel->grab().toImage();
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(98, 104, 116));
        QCOMPARE(QColor(image.pixel(m_pPanel->width() - 1, 70)), QColor(98, 104, 116));
    }

    void plainAndHeldButtons_data()
    {
        QTest::addColumn<QString>("strButton");
        QTest::addColumn<QList<int>>("listCodes");
        // A plain button sends one code per click. The zoom and focus buttons send a start code
        // when pressed and 19 when released, so a single click gives two.
        QTest::newRow("auto") << "autoButton" << QList<int>{1};
        QTest::newRow("brighten") << "brightenButton" << QList<int>{6};
        QTest::newRow("darken") << "darkenButton" << QList<int>{7};
        QTest::newRow("zoom in") << "zoomInButton" << QList<int>{4, 19};
        QTest::newRow("zoom out") << "zoomOutButton" << QList<int>{5, 19};
        QTest::newRow("focus near") << "focusNearButton" << QList<int>{9, 19};
        QTest::newRow("focus far") << "focusFarButton" << QList<int>{8, 19};
    }
    void plainAndHeldButtons()
    {
        QFETCH(QString, strButton);
        QFETCH(QList<int>, listCodes);
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid throughout the call.
        Click(strButton.toLatin1().constData());
        QCOMPARE(Codes(spy), listCodes);
    }

    void heldZoomSendsOneStartAndOneStop()
    {
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        QTest::mousePress(Button("zoomInButton"), Qt::LeftButton);
        // Keeps the event loop running past Qt's default auto-repeat delay of 300 ms, so a
        // repeating zoom button would show up as extra codes.
        QTest::qWait(400);
        QCOMPARE(Codes(spy), QList<int>{4});
        QTest::mouseRelease(Button("zoomInButton"), Qt::LeftButton);
        QCOMPARE(Codes(spy), (QList<int>{4, 19}));
    }

    void heldFocusRepeatsInTheWindowsBuild()
    {
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        QTest::mousePress(Button("focusNearButton"), Qt::LeftButton);
        // Long enough for the default delay and some repeats. Each repeat releases and presses the
        // button again, so 9 stands at even positions and 19 at odd ones.
        QTest::qWait(700);
        QTest::mouseRelease(Button("focusNearButton"), Qt::LeftButton);
        const QList<int> list = Codes(spy);
        QCOMPARE(list.first(), 9);
        QCOMPARE(list.last(), 19);
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(list[i], i % 2 == 0 ? 9 : 19);
        // One repeat is enough: press 9, repeat 19 and 9, release 19 makes four codes. Without
        // auto-repeat only the first and the last remain.
        if (kWindowsBuild)
            QVERIFY2(list.size() >= 4, "held focus repeats");
        else
            QCOMPARE(list.size(), 2);
    }

    void ledToggles()
    {
        if (!kWindowsBuild)
            QSKIP("the LED button is disabled in this build");
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        Click("ledButton");
        QCOMPARE(IconFile(Button("ledButton")), QString("LampSel.png"));
        Click("ledButton");
        QCOMPARE(IconFile(Button("ledButton")), QString("Lamp.png"));
        Click("ledButton");
        // Unlike the toggles below, the LED has separate codes for on (2) and off (3).
        QCOMPARE(Codes(spy), (QList<int>{2, 3, 2}));
    }

    void disabledButtonsCannotBeClicked()
    {
        if (kWindowsBuild)
            QSKIP("all buttons are enabled in this build");
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        // The simulated events do reach the widget, but a disabled button ignores them, so no code
        // may be recorded.
        Click("ledButton");
        Click("negativeButton");
        Click("blackWhiteButton");
        QCOMPARE(spy.count(), 0);
    }

    void togglesShowTheirState_data()
    {
        QTest::addColumn<QString>("strButton");
        QTest::addColumn<int>("nCode");
        QTest::addColumn<QString>("strIcon");
        QTest::newRow("mirror") << "mirrorButton" << 11 << "Mirror";
        QTest::newRow("frozen") << "frozenButton" << 17 << "Frozen";
        QTest::newRow("mosaic") << "mosaicButton" << 18 << "Mosaic";
    }
    void togglesShowTheirState()
    {
        QFETCH(QString, strButton);
        QFETCH(int, nCode);
        QFETCH(QString, strIcon);
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        const QByteArray name = strButton.toLatin1();
        Click(name.constData());
        QCOMPARE(IconFile(Button(name.constData())), strIcon + "Sel.png");
        Click(name.constData());
        QCOMPARE(IconFile(Button(name.constData())), strIcon + ".png");
        // Switching on and switching off send the same code; only the icon tells the two states
        // apart.
        QCOMPARE(Codes(spy), (QList<int>{nCode, nCode}));
    }

    void rotateIconFollowsTheAngle()
    {
        // A stand-in for the video view: it rotates when asked, as with a camera open.
        QObject rotator;
        // The lambda runs inside the emission, so the angle has already changed when the signal
        // returns to the panel. Using rotator as context ends the connection when the test leaves.
        connect(m_pPanel, &ControlPanel::OneControlHappend, &rotator, [](int nCode) {
            if (nCode == 10)
                g_nRotateAngle = g_nRotateAngle == 270 ? 0 : g_nRotateAngle + 90;
        });
        QStringList listIcons;
        for (int i = 0; i < 4; ++i)
        {
            Click("rotateButton");
            listIcons << IconFile(Button("rotateButton"));
        }
        // The angle after each click is 90, 180, 270 and 0, and only the return to 0 brings back
        // the plain icon.
        QCOMPARE(listIcons, (QStringList{"RotateSel.png", "RotateSel.png", "RotateSel.png", "Rotate.png"}));
    }

    void rotateIconStaysWithoutRotation()
    {
        // Nobody rotates (no camera): the angle and the icon stay.
        g_nRotateAngle = 90;
        // The icon comes from the angle and not from the number of clicks: at 90 it shows as
        // selected although this click turned nothing.
        Click("rotateButton");
        QCOMPARE(IconFile(Button("rotateButton")), QString("RotateSel.png"));
        g_nRotateAngle = 0;
        Click("rotateButton");
        QCOMPARE(IconFile(Button("rotateButton")), QString("Rotate.png"));
    }

    void shadeAndEmphasizeExcludeEachOther()
    {
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        Click("shadeButton");
        QCOMPARE(IconFile(Button("shadeButton")), QString("ShadeSel.png"));
        Click("emphasizeButton");
        QCOMPARE(IconFile(Button("shadeButton")), QString("Shade.png"));
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("EmphasizeSel.png"));
        Click("shadeButton");
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("Emphasize.png"));
        QCOMPARE(IconFile(Button("shadeButton")), QString("ShadeSel.png"));
        Click("shadeButton");
        QCOMPARE(IconFile(Button("shadeButton")), QString("Shade.png"));
        Click("emphasizeButton");
        Click("emphasizeButton");
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("Emphasize.png"));
        // Changing straight from one mode to the other sends only the new code. The 0 appears just
        // when the active button is clicked again, here at the fourth and sixth clicks.
        QCOMPARE(Codes(spy), (QList<int>{15, 16, 15, 0, 16, 0}));
    }

    void otherOperationResetsTheRegionButtons()
    {
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        Click("shadeButton");
        // Option numbers are not signal codes: 12 here is the shade operation, while the signal
        // uses 12 for the compare button.
        m_pPanel->OnOptionChanged(12);  // the shade operation itself keeps it
        QCOMPARE(IconFile(Button("shadeButton")), QString("ShadeSel.png"));
        m_pPanel->OnOptionChanged(1);
        QCOMPARE(IconFile(Button("shadeButton")), QString("Shade.png"));
        Click("emphasizeButton");
        m_pPanel->OnOptionChanged(11);
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("EmphasizeSel.png"));
        // Clear all is an action: the region mode, and its button, stay.
        m_pPanel->OnOptionChanged(10);
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("EmphasizeSel.png"));
        m_pPanel->OnOptionChanged(9);
        QCOMPARE(IconFile(Button("emphasizeButton")), QString("Emphasize.png"));
        // The resets changed icons without emitting anything, so only the two clicks are on
        // record.
        QCOMPARE(Codes(spy), (QList<int>{15, 16}));
        // After a reset the next click switches on again.
        Click("shadeButton");
        QCOMPARE(Codes(spy).last(), 15);
    }

    void compareAndTitleExcludeEachOther()
    {
        QSignalSpy spy(m_pPanel, &ControlPanel::OneControlHappend);
        // Calls the slots by name because clicks cannot reach these buttons where they are
        // disabled. A slot that was not found would leave its code out of the list below.
        m_pPanel->metaObject()->invokeMethod(m_pPanel, "OnClickNegativeButton");
        m_pPanel->metaObject()->invokeMethod(m_pPanel, "OnClickBlackWhiteButton");
        QCOMPARE(Codes(spy), (QList<int>{12, 13}));
        if (!kWindowsBuild)
        {
            // In this build the two buttons carry no icon, even after their slots have run, so the
            // icon checks below do not apply.
            QCOMPARE(IconFile(Button("negativeButton")), QString());
            QCOMPARE(IconFile(Button("blackWhiteButton")), QString());
            return;
        }
        // The title slot ran second and switched compare off again, so only the title icon is
        // selected.
        QCOMPARE(IconFile(Button("negativeButton")), QString("Negative.png"));
        QCOMPARE(IconFile(Button("blackWhiteButton")), QString("TitleSel.png"));
        Click("negativeButton");
        QCOMPARE(IconFile(Button("negativeButton")), QString("NegativeSel.png"));
        QCOMPARE(IconFile(Button("blackWhiteButton")), QString("Title.png"));
        Click("negativeButton");
        QCOMPARE(IconFile(Button("negativeButton")), QString("Negative.png"));
    }
};

// Widgets need a full application object, which this macro creates before it runs the tests.
QTEST_MAIN(TestControlPanel)
#include "tst_controlpanel.moc"
