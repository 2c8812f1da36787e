/*
 * Sends synthesised touch and mouse events to a GlPushButton and compares the signals it emits,
 * then runs the about dialog through its modal loop. Each test gets a new, exposed button and an
 * empty event list; three connected lambdas append to that list in the order the signals arrive.
 * An expected debug message is registered before the event that prints it, because QTest matches
 * messages as they come in.
 */
#include "AboutDlg.h"
#include "GlPushButton.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTouchDevice>
#include <QtTest>

class TestGlPushButton : public QObject
{
    Q_OBJECT

private:
    GlPushButton* m_pButton = nullptr;
    QTouchDevice* m_pTouch = nullptr;
    QStringList m_listEvents;

private slots:
    void initTestCase()
    {
        m_pTouch = QTest::createTouchDevice();
    }
    void init()
    {
        m_pButton = new GlPushButton;
        m_pButton->resize(64, 64);
        m_listEvents.clear();
        // The connections end with the button that cleanup() deletes, so a later test does not
        // record a signal twice although this object lives on.
        connect(m_pButton, &QPushButton::pressed, this, [this] { m_listEvents << "pressed"; });
        connect(m_pButton, &QPushButton::released, this, [this] { m_listEvents << "released"; });
        connect(m_pButton, &QPushButton::clicked, this, [this] { m_listEvents << "clicked"; });
        m_pButton->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pButton));
    }
    void cleanup()
    {
        delete m_pButton;
        m_pButton = nullptr;
    }

    void acceptsTouch()
    {
        QVERIFY(m_pButton->testAttribute(Qt::WA_AcceptTouchEvents));
        // className() would give "QPushButton" if the class had no Q_OBJECT of its own.
        QCOMPARE(QByteArray(m_pButton->metaObject()->className()), QByteArray("GlPushButton"));
    }

    void fingerPressAndLift()
    {
        // This also demands the message: the test fails if it is not printed.
        QTest::ignoreMessage(QtDebugMsg, "GlPushButton TouchBegin");
        // The temporary touch sequence is sent when it is destroyed at the end of the statement,
        // so the list can be compared right after it.
        QTest::touchEvent(m_pButton, m_pTouch).press(0, QPoint(10, 10), static_cast<QWidget*>(m_pButton));
        QCOMPARE(m_listEvents, QStringList{"pressed"});
        QTest::touchEvent(m_pButton, m_pTouch).move(0, QPoint(12, 12), static_cast<QWidget*>(m_pButton));
        QCOMPARE(m_listEvents, QStringList{"pressed"});
        QTest::touchEvent(m_pButton, m_pTouch).release(0, QPoint(12, 12), static_cast<QWidget*>(m_pButton));
        // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(m_listEvents, (QStringList{"pressed", "released"}));
    }

    void cancelledTouchEndsTheHold()
    {
        QTest::ignoreMessage(QtDebugMsg, "GlPushButton TouchBegin");
        QTest::touchEvent(m_pButton, m_pTouch).press(0, QPoint(10, 10), static_cast<QWidget*>(m_pButton));
        QTouchEvent cancel(QEvent::TouchCancel, m_pTouch);
        QApplication::sendEvent(m_pButton, &cancel);
        QCOMPARE(m_listEvents, (QStringList{"pressed", "released"}));
    }

    void leftClickNeverClicks()
    {
        QTest::ignoreMessage(QtDebugMsg, "GlPushButton MouseButtonPress");
        QTest::mousePress(m_pButton, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QCOMPARE(m_listEvents, QStringList{"pressed"});
        QVERIFY(m_pButton->isDown());
        QTest::mouseRelease(m_pButton, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QCOMPARE(m_listEvents, (QStringList{"pressed", "released"}));
        // The pressed look goes with the release.
        QVERIFY(!m_pButton->isDown());
        // One ignoreMessage() covers one message, so the second press needs its own.
        QTest::ignoreMessage(QtDebugMsg, "GlPushButton MouseButtonPress");
        QTest::mouseClick(m_pButton, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QCOMPARE(m_listEvents, (QStringList{"pressed", "released", "pressed", "released"}));
    }

    void rightButton()
    {
        QTest::ignoreMessage(QtDebugMsg, "GlPushButton MouseButtonPress");
        QTest::mousePress(m_pButton, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
        QVERIFY(m_listEvents.isEmpty());
        QVERIFY(!m_pButton->isDown());
        QTest::mouseRelease(m_pButton, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
        // The press was logged but gave no signal and no down state, so the release leaves a lone
        // "released".
        QCOMPARE(m_listEvents, QStringList{"released"});
    }

    void aboutDialogClosesOnOk()
    {
        AboutDlg* pDialog = new AboutDlg(nullptr);
        QCOMPARE(pDialog->objectName(), QString("AboutDlg"));
        QCOMPARE(pDialog->size(), QSize(400, 218));
        QCOMPARE(pDialog->windowTitle(), QString("关于"));
        QPushButton* pOk = pDialog->findChild<QPushButton*>("okButton");
        QVERIFY(pOk);
        QCOMPARE(pOk->styleSheet(), QString("text-align: center"));
        bool bShown = false;
        // exec() blocks, so the click is queued beforehand and fires once the dialog's own loop
        // runs.
        QTimer::singleShot(0, [&] {
            bShown = pDialog->isVisible();
            QTest::mouseClick(pOk, Qt::LeftButton);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Without this a click that fails to close the dialog would leave exec() waiting forever.
        connect(&watchdog, &QTimer::timeout, pDialog, &QDialog::reject);
        watchdog.start(5000);
        pDialog->exec();
        QVERIFY(watchdog.isActive());  // ended by OK, not by the watchdog
        QVERIFY(bShown);
        QVERIFY(!pDialog->isVisible());
        delete pDialog;
    }
};

QTEST_MAIN(TestGlPushButton)
#include "tst_glpushbutton.moc"
