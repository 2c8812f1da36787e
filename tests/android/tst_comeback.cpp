// The live view with the build's own device manager against the device
// simulator on the forwarded ports of a stand-in adb (and, in the macOS
// build, as the network camera): the phone's application stops and starts
// again. The sign shows soon after the stop, the picture comes back soon
// after the restart, from the same camera, without a restart of the program.

#include "BuildConfig.h"
#include "Camera/AndroidUsbDevices.h"
#include "Camera/MacADBDelegates.h"
#include "DeviceSimProcess.h"
#include "FakeAdb.h"
#include "ForwardPorts.h"
#include "Globals.h"
#include "PanelTestSupport.h"
#include "Settings.h"
#include "VideoView.h"
#include "VideoViewWidget.h"

#if PAVILUX_MAC
#include "Camera/MacDeviceMgr.h"
#else
#include "Camera/Win32DeviceMgr.h"
#endif

#include <QtTest>

class TestComeBack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(forwardports::UseFreeRegion(), "no free region of local ports");
    }

    // A phone whose encoder starts 4 s after each connection is live again
    // within 15 s; units that begin with a delimiter show their picture.
    void simulatorStopsAndStartsAgain_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<QStringList>("extraArgs");
        QTest::addColumn<int>("backWithinMs");
        QTest::newRow("USB") << false << QStringList() << 5000;
        if (!kWindowsBuild)
            QTest::newRow("network") << true << QStringList() << 5000;   // the Windows build has no network camera
        QTest::newRow("USB, first picture 4 s after each connection")
            << false << QStringList{"--first-picture-after", "4000"} << 15000;
        if (!kWindowsBuild)
            QTest::newRow("network, first picture 4 s after each connection")
                << true << QStringList{"--first-picture-after", "4000"} << 15000;
        QTest::newRow("USB, units beginning with a delimiter") << false << QStringList{"--aud"} << 10000;
    }
    void simulatorStopsAndStartsAgain()
    {
        QFETCH(bool, network);
        QFETCH(QStringList, extraArgs);
        QFETCH(int, backWithinMs);
        ScopedSettings settings;
        Settings::Write(Settings::kGroupSetting, Settings::kKeyDevice, QString(AndroidUsbDevices::kDeviceName));
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        auto* pDevices = new AndroidUsbDevices(new MacADBDelegates(fake.ProgramUtf8()));
#if PAVILUX_MAC
        auto pManager = std::make_unique<MacDeviceMgr>(pDevices);
#else
        auto pManager = std::make_unique<Win32DeviceMgr>(pDevices);
#endif
        g_pDeviceMgr = pManager.get();
        // On a busy machine the stand-in tool may take longer than start-up waits.
        QTRY_VERIFY_WITH_TIMEOUT(pDevices->IsFirstScanDone(), 30000);
        // The simulator plays the phone behind the forwarded ports (adb's
        // forward listens there itself; the stand-in's does not).
        const uint16_t uCommand = pDevices->GetLocalPort(5000);
        const uint16_t uVideo = pDevices->GetLocalPort(5544);
        QVERIFY(uCommand != 0 && uVideo != 0);
        const QStringList simArgs = QStringList{"--command-port", QString::number(uCommand), "--video-port",
                                  QString::number(uVideo), "--size", "320x240"} + extraArgs;
        auto pSim = std::make_unique<DeviceSimProcess>();
        QVERIFY(pSim->Start(simArgs));
        g_bNetworkCamera = network;
        g_strNetworkCameraIP = "127.0.0.1";
        g_uCommandPort = uCommand;
        g_uVideoPort = uVideo;
        QVERIFY(pManager->FindCamera(AndroidUsbDevices::kDeviceName) >= 0);

        {
            VideoView view;
            view.show();
            // A picture, then the phone's application stops.
            QTRY_VERIFY_WITH_TIMEOUT(view.HasCamera() && view.GetViewWidget()->GetFittedSize() == QSize(320, 240), 20000);
            QVERIFY(!view.IsNoSignalShown());
            pSim->Stop();
            QElapsedTimer timer;
            timer.start();
            QTRY_VERIFY_WITH_TIMEOUT(view.IsNoSignalShown(), 3000);
            const qint64 nSign = timer.elapsed();
            // The sign stays while the phone is away, whatever the view tries.
            QTest::qWait(4000);
            QVERIFY(view.IsNoSignalShown());

            pSim = std::make_unique<DeviceSimProcess>();
            QVERIFY(pSim->Start(simArgs));
            timer.restart();
            QTRY_VERIFY_WITH_TIMEOUT(!view.IsNoSignalShown(), backWithinMs);
            qInfo("sign %lld ms after the stop, picture %lld ms after the restart", nSign, timer.elapsed());
            // The same camera, by name: the network camera, or the listed device.
            QVERIFY(view.HasCamera());
            QCOMPARE(Settings::DeviceName(), QString(AndroidUsbDevices::kDeviceName));
        }
        g_pDeviceMgr = nullptr;
        g_bNetworkCamera = false;
        g_strNetworkCameraIP.clear();
        g_uCommandPort = g_uVideoPort = 0;
    }
};

QTEST_MAIN(TestComeBack)
#include "tst_comeback.moc"
