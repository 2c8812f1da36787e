// The user's path: the real main window of each build on the test camera,
// with cameras that have no vendor extension unit. The camera buttons a
// camera cannot use are disabled; held zoom and focus, brighter and auto
// reach the camera's standard controls through the clicks a user makes.

#include "BuildConfig.h"
#include "ControlPanel.h"
#include "Globals.h"
#include "IDeviceMgr.h"
#include "Lecternia.h"
#include "PanelTestSupport.h"
#include "TestCamSupport.h"
#include "Camera/AndroidUsbDevices.h"
#include "CameraDoubles.h"
#if PAVILUX_MAC
#include "Camera/MacDeviceMgr.h"
#else
#include "Camera/Win32DeviceMgr.h"
#endif

#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace
{
const char* const kCameras =
    "usb=9-1 video=0 pid=0021 xu=0 controls=zoom,focus,brightness,exposure,wb name=Webcam\n"
    "usb=9-2 video=2 pid=0022 xu=0 controls=brightness name=Bright Camera\n"
    "usb=9-3 video=4 pid=0023 xu=0 controls=zoom,focus,brightness zoomrange=100:100:1 brightnessrange=-64:64:1000 "
    "focusauto=0 name=Odd Camera\n";
} // namespace

class TestCameraButtonsWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestCamFolder> m_pFolder;
    std::unique_ptr<ScopedSettings> m_pSettings;
    std::unique_ptr<IDeviceMgr> m_pDeviceMgr;
    std::unique_ptr<Lecternia> m_pWindow;

    QPushButton* Button(const char* pName) const
    {
        return m_pWindow->findChild<ControlPanel*>()->findChild<QPushButton*>(pName);
    }

    QList<int> SetValues(const QString& strControl, int nFrom) const
    {
        QList<int> values;
        const QRegularExpression re("^ctrl set " + strControl + "=-?\\d+ now=(-?\\d+) result=0$");
        for (const QString& strLine : m_pFolder->OwnLog().mid(nFrom))
        {
            const QRegularExpressionMatch match = re.match(strLine);
            if (match.hasMatch())
                values << match.captured(1).toInt();
        }
        return values;
    }

    // v4l2-ctl, another process, on the same camera; its output.
    static QString V4l2Ctl(const QStringList& args, const QString& strNode = "video0")
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("v4l2-ctl", QStringList{"-d", "/dev/" + strNode} + args);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return "failed: " + QString::fromUtf8(process.readAll());
        return QString::fromUtf8(process.readAll());
    }

    void OpenWindowOn(const char* pCamera)
    {
        m_pWindow.reset();
        m_pSettings->Store()->setValue("Setting/Device", pCamera);
        m_pWindow.reset(new Lecternia);
        m_pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow.get()));
    }

    // The webcam plugged out and back in with no window holding it; its
    // capture node now ("" when that failed).
    QString ReplugWebcam()
    {
        m_pWindow.reset();
        const int nFrom = m_pFolder->LogSize();
        QFile file(m_pFolder->Path() + "/9-1.unplugged");
        const bool bPlugged = !file.exists();  // else unplugged already
        if (bPlugged && !file.open(QIODevice::WriteOnly))
            return QString();
        file.close();
        const bool bUnplugged = QTest::qWaitFor(
            [&] {
                g_pDeviceMgr->Refresh();
                return (!bPlugged || !m_pFolder->LogMatching("^unplug 9-1$", nFrom).isEmpty()) &&
                       g_pDeviceMgr->FindCamera("Webcam") < 0;
            },
            5000);
        if (!bUnplugged || !file.remove())
            return QString();
        const QRegularExpression rePlug("^plug 9-1 (video\\d+) ");
        QString strNode;
        QTest::qWaitFor(
            [&] {
                const QStringList lines = m_pFolder->LogMatching(rePlug.pattern(), nFrom);
                strNode = lines.isEmpty() ? QString() : rePlug.match(lines.first()).captured(1);
                return !strNode.isEmpty();
            },
            5000);
        // Listed again by the build's device manager, as a window opening now would find it.
        const bool bListed = QTest::qWaitFor(
            [] {
                g_pDeviceMgr->Refresh();
                return g_pDeviceMgr->FindCamera("Webcam") >= 0;
            },
            5000);
        return bListed ? strNode : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(TestCamFolder::Preloaded(), "run through ctest: the test camera must be preloaded");
        qunsetenv("PAVILUX_DEMO_CAMERA");
        m_pFolder.reset(new TestCamFolder);
        QVERIFY(m_pFolder->SetCameras(kCameras, {"video0", "video2", "video4"}));
        m_pSettings.reset(new ScopedSettings);
        // The build's own device manager; no phone.
#if PAVILUX_MAC
        m_pDeviceMgr.reset(new MacDeviceMgr(new AndroidUsbDevices(new testdoubles::StatusBridge(-1))));
#else
        m_pDeviceMgr.reset(new Win32DeviceMgr(new AndroidUsbDevices(new testdoubles::StatusBridge(1))));
#endif
        g_pDeviceMgr = m_pDeviceMgr.get();
        QVERIFY(g_pDeviceMgr->FindCamera("Webcam") >= 0);
    }

    void cleanupTestCase()
    {
        m_pWindow.reset();
        g_pDeviceMgr = nullptr;
        m_pDeviceMgr.reset();
        m_pSettings.reset();
        m_pFolder.reset();
    }

    void webcamButtonsMoveItsControls()
    {
        OpenWindowOn("Webcam");
        for (const char* pName : {"autoButton", "zoomInButton", "zoomOutButton", "brightenButton", "darkenButton",
                                  "focusNearButton", "focusFarButton"})
            QVERIFY2(Button(pName)->isEnabled(), pName);
        QVERIFY(!Button("ledButton")->isEnabled());  // no lamp on a webcam

        // Held until the zoom has moved a few steps (however slow the machine), then let go.
        int nFrom = m_pFolder->LogSize();
        QTest::mousePress(Button("zoomInButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(SetValues("zoom_absolute", nFrom).size() >= 3, 10000);
        QTest::mouseRelease(Button("zoomInButton"), Qt::LeftButton);
        const QList<int> zoom = SetValues("zoom_absolute", nFrom);
        QVERIFY(zoom.first() > 100 && zoom.last() < 500);
        QTest::qWait(300);
        QCOMPARE(SetValues("zoom_absolute", nFrom).size(), zoom.size());  // released: stopped

        nFrom = m_pFolder->LogSize();
        QTest::mouseClick(Button("brightenButton"), Qt::LeftButton);
        QCOMPARE(SetValues("brightness", nFrom), (QList<int>{8}));

        nFrom = m_pFolder->LogSize();
        QTest::mousePress(Button("focusFarButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(SetValues("focus_absolute", nFrom).size() >= 2, 10000);
        QTest::mouseRelease(Button("focusFarButton"), Qt::LeftButton);
        QCOMPARE(SetValues("focus_automatic_continuous", nFrom).value(0, -1), 0);  // manual first
        QVERIFY(SetValues("focus_absolute", nFrom).last() > 0);

        nFrom = m_pFolder->LogSize();
        QTest::mouseClick(Button("autoButton"), Qt::LeftButton);
        QCOMPARE(SetValues("focus_automatic_continuous", nFrom), (QList<int>{1}));
        QVERIFY(m_pFolder->LogMatching("^xu ").isEmpty());
    }

    // Another program moves the camera's controls between presses: each
    // press moves on from where the camera is, and what the window sets the
    // other program sees.
    void pressMovesFromAValueSetOutside()
    {
        OpenWindowOn("Webcam");
        QVERIFY(Button("zoomOutButton")->isEnabled());
        QCOMPARE(V4l2Ctl({"--set-ctrl", "zoom_absolute=450,brightness=40"}).trimmed(), QString());

        int nFrom = m_pFolder->LogSize();
        QTest::mousePress(Button("zoomOutButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(SetValues("zoom_absolute", nFrom).size() >= 2, 10000);
        QTest::mouseRelease(Button("zoomOutButton"), Qt::LeftButton);
        QList<int> zoom = SetValues("zoom_absolute", nFrom);
        QVERIFY2(zoom.first() < 450 && zoom.first() >= 440, qPrintable(QString::number(zoom.first())));
        QVERIFY(zoom.last() < zoom.first());
        QVERIFY2(V4l2Ctl({"--get-ctrl", "zoom_absolute"}).contains(QString("zoom_absolute: %1").arg(zoom.last())),
                 qPrintable(V4l2Ctl({"--get-ctrl", "zoom_absolute"})));

        nFrom = m_pFolder->LogSize();
        QTest::mouseClick(Button("darkenButton"), Qt::LeftButton);
        QCOMPARE(SetValues("brightness", nFrom), (QList<int>{32}));
        QVERIFY(V4l2Ctl({"--get-ctrl", "brightness"}).contains("brightness: 32"));

        // Zoomed in from outside again, past where the window left it: zoom
        // in goes on up from there, never back down.
        QCOMPARE(V4l2Ctl({"--set-ctrl", "zoom_absolute=300"}).trimmed(), QString());
        nFrom = m_pFolder->LogSize();
        QTest::mousePress(Button("zoomInButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!SetValues("zoom_absolute", nFrom).isEmpty(), 10000);
        QTest::mouseRelease(Button("zoomInButton"), Qt::LeftButton);
        zoom = SetValues("zoom_absolute", nFrom);
        QVERIFY2(zoom.first() > 300 && zoom.first() <= 310, qPrintable(QString::number(zoom.first())));
    }

    // Unplugged, the open camera's buttons show disabled and a click sends
    // nothing; plugged back, they follow its controls again.
    void unpluggedCameraDisablesItsButtons()
    {
        OpenWindowOn("Webcam");
        const char* const arrCamera[] = {"autoButton", "brightenButton", "darkenButton", "focusNearButton",
                                         "focusFarButton"};
        for (const char* pName : arrCamera)
            QVERIFY2(Button(pName)->isEnabled(), pName);
        QVERIFY(m_pFolder->Unplug("9-1", "video0"));
        QTRY_VERIFY_WITH_TIMEOUT(!Button("brightenButton")->isEnabled(), 15000);
        for (const char* pName : arrCamera)
            QVERIFY2(!Button(pName)->isEnabled(), pName);
        // The Windows build still zooms in software.
        QCOMPARE(Button("zoomInButton")->isEnabled(), kBuild.bHeldZoom);
        QCOMPARE(Button("zoomOutButton")->isEnabled(), kBuild.bHeldZoom);
        QVERIFY(Button("rotateButton")->isEnabled());
        const int nFrom = m_pFolder->LogSize();
        QTest::mouseClick(Button("brightenButton"), Qt::LeftButton);
        QTest::qWait(200);
        QVERIFY(SetValues("brightness", nFrom).isEmpty());

        // Back under another node: the old one is still held by the window.
        QVERIFY(QFile::remove(m_pFolder->Path() + "/9-1.unplugged"));
        QTRY_VERIFY_WITH_TIMEOUT(Button("brightenButton")->isEnabled(), 20000);
        for (const char* pName : arrCamera)
            QVERIFY2(Button(pName)->isEnabled(), pName);
        QVERIFY(Button("zoomInButton")->isEnabled());
        const int nAfter = m_pFolder->LogSize();
        QTest::mouseClick(Button("brightenButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!SetValues("brightness", nAfter).isEmpty(), 5000);
    }

    // Pulled out as the window opens, before the view first looks at the
    // camera: still a camera that went away, and its buttons go with it.
    void cameraLostAsTheWindowOpensDisablesItsButtons()
    {
        const QString strNode = ReplugWebcam();
        QVERIFY(!strNode.isEmpty());
        m_pSettings->Store()->setValue("Setting/Device", "Webcam");
        m_pWindow.reset(new Lecternia);
        QVERIFY(Button("brightenButton")->isEnabled());
        QVERIFY(m_pFolder->Unplug("9-1", strNode));
        QThread::msleep(300);  // the capture thread sees it gone; no event runs meanwhile
        m_pWindow->show();
        QTRY_VERIFY_WITH_TIMEOUT(!Button("brightenButton")->isEnabled(), 15000);
        QVERIFY(!Button("focusFarButton")->isEnabled());
        QVERIFY(!ReplugWebcam().isEmpty());
    }

    // No camera to open at the start: nothing for the camera buttons to do
    // until the chosen one comes.
    void noCameraAtStartDisablesTheCameraButtons()
    {
        const QString strNode = ReplugWebcam();
        QVERIFY(!strNode.isEmpty());
        QVERIFY(m_pFolder->Unplug("9-1", strNode));
        OpenWindowOn("Webcam");
        for (const char* pName : {"autoButton", "brightenButton", "darkenButton", "focusNearButton",
                                  "focusFarButton", "ledButton"})
            QVERIFY2(!Button(pName)->isEnabled(), pName);
        QCOMPARE(Button("zoomInButton")->isEnabled(), kBuild.bHeldZoom);
        QVERIFY(Button("rotateButton")->isEnabled());

        QVERIFY(QFile::remove(m_pFolder->Path() + "/9-1.unplugged"));
        QTRY_VERIFY_WITH_TIMEOUT(Button("brightenButton")->isEnabled(), 20000);
        QVERIFY(Button("focusFarButton")->isEnabled());
        QVERIFY(Button("zoomInButton")->isEnabled());
    }

    // Controls whose range allows one value only can do nothing: their
    // buttons are disabled as for a missing control; focus without its
    // auto switch still moves, and auto has nothing to turn on.
    void singleValueRangesDisableTheirButtons()
    {
        OpenWindowOn("Odd Camera");
        for (const char* pName : {"brightenButton", "darkenButton", "autoButton"})
            QVERIFY2(!Button(pName)->isEnabled(), pName);
        QCOMPARE(Button("zoomInButton")->isEnabled(), kBuild.bHeldZoom);  // software zoom only
        QVERIFY(Button("focusFarButton")->isEnabled());
        const int nFrom = m_pFolder->LogSize();
        QTest::mousePress(Button("focusFarButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!SetValues("focus_absolute", nFrom).isEmpty(), 10000);
        QTest::mouseRelease(Button("focusFarButton"), Qt::LeftButton);
        QVERIFY(SetValues("focus_absolute", nFrom).first() > 0);
        QVERIFY(SetValues("zoom_absolute", nFrom).isEmpty());
        QVERIFY(SetValues("brightness", nFrom).isEmpty());
    }

    void buttonsACameraCannotUseAreDisabled()
    {
        OpenWindowOn("Bright Camera");
        QVERIFY(Button("brightenButton")->isEnabled());
        QVERIFY(Button("darkenButton")->isEnabled());
        for (const char* pName : {"autoButton", "focusNearButton", "focusFarButton", "ledButton"})
            QVERIFY2(!Button(pName)->isEnabled(), pName);
        // The Windows build zooms in software when the camera cannot.
        QCOMPARE(Button("zoomInButton")->isEnabled(), kBuild.bHeldZoom);
        QCOMPARE(Button("zoomOutButton")->isEnabled(), kBuild.bHeldZoom);
        // The effect buttons stay as they were.
        QVERIFY(Button("rotateButton")->isEnabled());
        QVERIFY(Button("mirrorButton")->isEnabled());
        QCOMPARE(Button("negativeButton")->isEnabled(), kBuild.bCompareAndTitle);

        // Back to the webcam: enabled again.
        OpenWindowOn("Webcam");
        QVERIFY(Button("focusFarButton")->isEnabled());
        QVERIFY(Button("autoButton")->isEnabled());
    }

    // Two identical cameras (same name and USB IDs) on two ports, the
    // window showing the second: its buttons follow what that one can do,
    // and a click moves that one, never its twin.
    void identicalCamerasTheShownOneIsControlled()
    {
        m_pWindow.reset();
        const int nFrom = m_pFolder->LogSize();
        QVERIFY(m_pFolder->SetCameras(QString(kCameras) +
                                          "usb=9-5 pid=0030 xu=0 controls=zoom,focus,brightness name=Twin\n"
                                          "usb=9-6 pid=0030 xu=0 controls=brightness name=Twin\n",
                                      {}));
        QString arrNode[2];
        QString arrId[2];
        QVERIFY(QTest::qWaitFor(
            [&] {
                g_pDeviceMgr->Refresh();
                int nTwins = 0;
                for (int i = 0; i < g_pDeviceMgr->GetDeviceCount() && nTwins < 2; ++i)
                    if (qstrcmp(g_pDeviceMgr->GetCameraName(i), "Twin") == 0)
                        arrId[nTwins++] = g_pDeviceMgr->GetCameraId(i);
                return nTwins == 2;
            },
            5000));
        const QRegularExpression rePlug("^plug (9-[56]) (video\\d+) ");
        for (const QString& strLine : m_pFolder->LogMatching(rePlug.pattern(), nFrom))
        {
            const QRegularExpressionMatch match = rePlug.match(strLine);
            arrNode[match.captured(1) == "9-6"] = match.captured(2);
        }
        QVERIFY(!arrNode[0].isEmpty() && !arrNode[1].isEmpty());
        QVERIFY(arrId[0] != arrId[1]);

        m_pSettings->Store()->setValue("Setting/DeviceId", arrId[1]);
        OpenWindowOn("Twin");
        m_pSettings->Store()->remove("Setting/DeviceId");
        QVERIFY(Button("brightenButton")->isEnabled());
        for (const char* pName : {"autoButton", "focusNearButton", "focusFarButton"})
            QVERIFY2(!Button(pName)->isEnabled(), pName);
        QCOMPARE(Button("zoomInButton")->isEnabled(), kBuild.bHeldZoom);

        QCOMPARE(V4l2Ctl({"--set-ctrl", "brightness=0"}, arrNode[0]).trimmed(), QString());
        QCOMPARE(V4l2Ctl({"--set-ctrl", "brightness=0"}, arrNode[1]).trimmed(), QString());
        QTest::mouseClick(Button("brightenButton"), Qt::LeftButton);
        QVERIFY2(V4l2Ctl({"--get-ctrl", "brightness"}, arrNode[1]).contains("brightness: 8"),
                 qPrintable(V4l2Ctl({"--get-ctrl", "brightness"}, arrNode[1])));
        QVERIFY2(V4l2Ctl({"--get-ctrl", "brightness"}, arrNode[0]).contains("brightness: 0"),
                 qPrintable(V4l2Ctl({"--get-ctrl", "brightness"}, arrNode[0])));
    }

    // The lamp of a camera that was unplugged is off when it is back (it
    // lost power): the lamp button no longer shows it on, and its next
    // click turns the lamp on.
    void lampShowsOffAfterTheCameraWasUnplugged()
    {
        if constexpr (!kBuild.bLamp)
            QSKIP("this build has no lamp button");
        m_pWindow.reset();
        m_pFolder->SetCameras(QString(kCameras) + "usb=9-7 pid=0027 name=Lamp Camera\n", {});
        auto listed = [] {
            g_pDeviceMgr->Refresh();
            return g_pDeviceMgr->FindCamera("Lamp Camera") >= 0;
        };
        QVERIFY(QTest::qWaitFor(listed, 5000));
        OpenWindowOn("Lamp Camera");
        QVERIFY(Button("ledButton")->isEnabled());
        // The command byte after the prefix 20 46 b4: 0x48 on, 0x49 off.
        auto lampCommands = [this](int nFrom) {
            QStringList list;
            for (const QString& strLine : m_pFolder->LogMatching("^xu .*query=SET_CUR", nFrom))
                for (const char* pCode : {"48", "49"})
                    if (strLine.contains(QString("data=20,46,b4,%1 ").arg(pCode)))
                        list << pCode;
            return list;
        };
        int nFrom = m_pFolder->LogSize();
        QTest::mouseClick(Button("ledButton"), Qt::LeftButton);
        QCOMPARE(lampCommands(nFrom), QStringList{"48"});

        QFile file(m_pFolder->Path() + "/9-7.unplugged");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(!Button("ledButton")->isEnabled(), 15000);
        QVERIFY(file.remove());
        QTRY_VERIFY_WITH_TIMEOUT(Button("ledButton")->isEnabled(), 20000);
        nFrom = m_pFolder->LogSize();
        QTest::mouseClick(Button("ledButton"), Qt::LeftButton);
        QCOMPARE(lampCommands(nFrom), QStringList{"48"});
    }
};

QTEST_MAIN(TestCameraButtonsWindow)
#include "tst_camerabuttonswindow.moc"
