// The user's path to a phone over USB: the main window of the build, its own
// device manager and adb bridge (the tool in the macOS build, the bridge
// library libCordlink.so in the Windows build), a stand-in adb that behaves
// as today's adb (the port printed on a new forward, -s needed with several
// devices, forwards that really listen and relay to the device simulator,
// forwards dropped on a reconnect or a server restart).

#include "BuildConfig.h"
#include "Camera/AndroidUsbDevices.h"
#include "DeviceSimProcess.h"
#include "FakeAdb.h"
#include "ForwardPorts.h"
#include "Globals.h"
#include "Lecternia.h"
#include "PanelTestSupport.h"
#include "ScopedEnv.h"
#include "Settings.h"
#include "VideoView.h"
#include "VideoViewWidget.h"

#if PAVILUX_MAC
#include "Camera/MacDeviceMgr.h"
#else
#include "Camera/WIN32ADBDelegates.h"
#include "Camera/Win32DeviceMgr.h"
#include "doubles/FakeVideoInput.h"
#include "doubles/FakeWinLibrary.h"
#endif

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

#if !PAVILUX_MAC
using namespace Win32;
#endif

namespace
{
constexpr int kPollMs = kWindowsBuild ? AndroidUsbDevices::kLibraryPollIntervalMs : AndroidUsbDevices::kPollIntervalMs;

// The build's device manager as start-up makes it, with the adb it finds
// through PAVILUX_ADB, and the main window on it.
class Program
{
public:
    explicit Program(const FakeAdb& fake)
        : m_adb("PAVILUX_ADB", fake.ProgramUtf8().c_str())
#if !PAVILUX_MAC
        , m_loader((qEnvironmentVariable("PAVILUX_BIN_DIR") + "/pavilux-win").toStdString())
        , m_scopedLoader(&m_loader)
        , m_inputs({})
#endif
    {
#if PAVILUX_MAC
        m_pDevices = new AndroidUsbDevices();
        m_pManager = std::make_unique<MacDeviceMgr>(m_pDevices);
#else
        m_pDevices = new AndroidUsbDevices(new WIN32ADBDelegates);
        m_pManager = std::make_unique<Win32DeviceMgr>(m_pDevices);
#endif
        g_pDeviceMgr = m_pManager.get();
    }
    ~Program()
    {
        m_pWindow.reset();
        g_pDeviceMgr = nullptr;
    }

    void Open()
    {
        m_pWindow = std::make_unique<Lecternia>();
        m_pWindow->show();
    }
    VideoView* View() const { return m_pWindow->findChild<VideoView*>(); }
    // A live picture of the simulator's size.
    bool IsLive() const
    {
        VideoView* pView = View();
        return pView && pView->HasCamera() && !pView->IsNoSignalShown()
               && pView->GetViewWidget()->GetFittedSize() == QSize(320, 240);
    }
    AndroidUsbDevices* Devices() const { return m_pDevices; }
    IDeviceMgr* Manager() const { return m_pManager.get(); }

private:
    ScopedSettings m_settings;
    ScopedEnv m_adb;
#if !PAVILUX_MAC
    DlLibraryLoader m_loader;
    ScopedLibraryLoader m_scopedLoader;
    ScopedVideoInputs m_inputs;
#endif
    AndroidUsbDevices* m_pDevices = nullptr;   // owned by the manager
    std::unique_ptr<IDeviceMgr> m_pManager;
    std::unique_ptr<Lecternia> m_pWindow;
};

// Waits for a live picture: true within nMs.
bool WaitLive(const Program& program, int nMs, qint64* pnElapsed = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    while (!program.IsLive() && timer.elapsed() < nMs)
        QTest::qWait(50);
    if (pnElapsed)
        *pnElapsed = timer.elapsed();
    return program.IsLive();
}

QStringList CameraNames(IDeviceMgr* pManager)
{
    QStringList names;
    for (int i = 0; i < pManager->GetDeviceCount(); ++i)
        names << QString::fromUtf8(pManager->GetCameraName(i));
    return names;
}
} // namespace

class TestAdbWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(forwardports::UseFreeRegion(), "no free region of local ports");
    }

    // Today's adb prints the local port of a new forward; one phone, or
    // two devices of which the stored choice is the second.
    void phonePictureIsLive_data()
    {
        QTest::addColumn<bool>("twoDevices");
        QTest::newRow("one phone, port printed") << false;
        QTest::newRow("two devices listed") << true;
    }
    void phonePictureIsLive()
    {
        QFETCH(bool, twoDevices);
        DeviceSimProcess sim;
        QVERIFY(sim.Start({"--size", "320x240"}));
        FakeAdb fake;
        if (twoDevices)
            fake.AddDevice("emulator-5554", "sdk_gphone64_x86_64");
        fake.AddDevice("R58M20ABCDE", "Pixel_7");
        fake.SetTarget("R58M20ABCDE", 5000, sim.CommandPort());
        fake.SetTarget("R58M20ABCDE", 5544, sim.VideoPort());

        QElapsedTimer timer;
        timer.start();
        Program program(fake);
        Settings::Write(Settings::kGroupSetting, Settings::kKeyDevice, QString("Pixel 7"));
        // Start-up waits for the first scan only so long; on a loaded
        // machine the stand-in may take longer.
        QTRY_VERIFY_WITH_TIMEOUT(program.Manager()->FindCamera("Pixel 7") >= 0, 15000);
        program.Open();
        const qint64 nLeft = 20000 - timer.elapsed();
        qint64 nWaited = 0;
        QVERIFY2(WaitLive(program, int(nLeft), &nWaited), qPrintable(fake.Calls().join(", ")));
        qInfo("picture live %lld ms after the start", timer.elapsed());

        const QStringList names = CameraNames(program.Manager());
        QVERIFY2(names.contains("Pixel 7"), qPrintable(names.join(", ")));
        if (twoDevices)
            QVERIFY2(names.contains("sdk gphone64 x86 64"), qPrintable(names.join(", ")));
        for (const QString& strCall : fake.Calls().filter("[forward][tcp:"))
            QVERIFY2(strCall.startsWith("[-s]"), qPrintable(strCall));

        // Steady state: about one adb run per scan, each a listing.
        QTest::qWait(kPollMs + 500);
        fake.ClearCalls();
        const int nWindowMs = 4 * kPollMs;
        QTest::qWait(nWindowMs);
        const QStringList calls = fake.Calls();
        QVERIFY2(calls.size() <= nWindowMs / kPollMs + 2, qPrintable(calls.join(", ")));
        QVERIFY2(calls.filter("[devices]").size() == calls.size(), qPrintable(calls.join(", ")));
        QVERIFY(program.IsLive());
    }

    // adb drops every forward while the picture streams: a cable glitch
    // (the device listed again at once, under a new transport) or a server
    // restart (transports counted from 1 again). The picture is back soon.
    void pictureComesBackAfterForwardsDropped_data()
    {
        QTest::addColumn<bool>("serverRestart");
        QTest::newRow("device reconnected") << false;
        QTest::newRow("adb server restarted") << true;
    }
    void pictureComesBackAfterForwardsDropped()
    {
        QFETCH(bool, serverRestart);
        DeviceSimProcess sim;
        QVERIFY(sim.Start({"--size", "320x240"}));
        FakeAdb fake;
        fake.AddDevice("R58M20ABCDE", "Pixel_7");
        fake.SetTarget("R58M20ABCDE", 5000, sim.CommandPort());
        fake.SetTarget("R58M20ABCDE", 5544, sim.VideoPort());
        Program program(fake);
        Settings::Write(Settings::kGroupSetting, Settings::kKeyDevice, QString("Pixel 7"));
        QTRY_VERIFY_WITH_TIMEOUT(program.Manager()->FindCamera("Pixel 7") >= 0, 15000);
        program.Open();
        QVERIFY(WaitLive(program, 20000));
        QTest::qWait(1500);
        const QStringList forwards = fake.Forwards();
        QVERIFY2(forwards.size() == 4, qPrintable(forwards.join(", ")));

        if (serverRestart)
            fake.KillServer();
        else
            fake.Reconnect("R58M20ABCDE");
        QElapsedTimer timer;
        timer.start();
        // The stream really broke...
        QTRY_VERIFY_WITH_TIMEOUT(program.View()->IsNoSignalShown(), 5000);
        // ...and comes back through new forwards.
        qint64 nWaited = 0;
        QVERIFY2(WaitLive(program, int(10000 - timer.elapsed()), &nWaited), qPrintable(fake.Calls().join(", ")));
        qInfo("picture back %lld ms after the forwards were dropped", timer.elapsed());
        QCOMPARE(fake.Forwards().size(), 4);
        QCOMPARE(Settings::DeviceName(), QString("Pixel 7"));
    }
};

QTEST_MAIN(TestAdbWindow)
#include "tst_adbwindow.moc"
