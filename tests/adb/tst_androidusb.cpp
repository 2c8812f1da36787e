#include "BuildConfig.h"
#include "Camera/AndroidUsbDevices.h"
#include "Camera/IADBDelegates.h"
#include "Camera/MacADBDelegates.h"
#include "CameraDoubles.h"
#include "FakeAdb.h"
#include "ForwardPorts.h"
#include "Globals.h"
#include "ICamera.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QtTest>

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{

struct OpenCall
{
    QString strAddress;
    int nCommandPort;
    int nVideoPort;
    int nReserved;
};

// The discovery with the camera opening replaced: records each opening.
class RecordingDevices : public AndroidUsbDevices
{
public:
    using AndroidUsbDevices::AndroidUsbDevices;
    ~RecordingDevices() override = default;

    std::vector<OpenCall> m_vecOpens;
    bool m_bOpenSucceeds = true;

protected:
    ICamera* OpenAndroidCamera(const char* pAddress, uint16_t uCommandPort, uint16_t uVideoPort,
                               int nReserved) override
    {
        m_vecOpens.push_back({QString::fromUtf8(pAddress), uCommandPort, uVideoPort, nReserved});
        return m_bOpenSucceeds ? new testdoubles::MarkerCamera : nullptr;
    }
};

// A bridge that answers from a script, as the Windows bridge library would,
// including calls of the change callback from a thread of its own.
struct BridgeScript
{
    std::mutex mutex;
    std::deque<int> statuses;       // next AppInitialize results; 1 when empty
    std::set<int> refusedPorts;     // local ports RedirectTcpPort refuses
    QStringList calls;
    ADBChangeCallback pCallback = nullptr;
    bool bLoads = true;
    bool bReleased = false;

    void Push(int nStatus)
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(nStatus);
    }
    int Count(const QString& strPrefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int nCount = 0;
        for (const QString& strCall : calls)
            nCount += strCall.startsWith(strPrefix) ? 1 : 0;
        return nCount;
    }
    QStringList Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
    // Reports a change the way a bridge does: from another thread.
    void Notify(int nValue)
    {
        ADBChangeCallback pCb;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pCb = pCallback;
        }
        QVERIFY(pCb);
        std::thread([pCb, nValue] { pCb(nValue); }).join();
    }
};

class ScriptedBridge final : public IADBDelegates
{
public:
    explicit ScriptedBridge(std::shared_ptr<BridgeScript> pScript) : m_pScript(std::move(pScript)) {}

    bool Load() override { return Log("Load"), m_pScript->bLoads; }
    void Unload() override { Log("Unload"); }
    int AppInitialize(ADBChangeCallback pCallback, int nParam, bool bFlag) override
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->calls << QString("AppInitialize %1 %2").arg(nParam).arg(bFlag);
        m_pScript->pCallback = pCallback;
        if (m_pScript->statuses.empty())
            return 1;
        const int nStatus = m_pScript->statuses.front();
        m_pScript->statuses.pop_front();
        return nStatus;
    }
    bool RedirectTcpPort(int nLocalPort, int nDevicePort) override
    {
        Log(QString("Redirect %1 %2").arg(nLocalPort).arg(nDevicePort));
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        return m_pScript->refusedPorts.count(nLocalPort) == 0;
    }
    bool RedirectUdpPort(int, int) override { return Log("RedirectUdp"), false; }
    bool RemovePort(int) override { return Log("RemovePort"), true; }
    bool RemoveAll() override { return Log("RemoveAll"), true; }
    const char* GetDeviceName() override { return ""; }
    void Release() override
    {
        {
            std::lock_guard<std::mutex> lock(m_pScript->mutex);
            m_pScript->bReleased = true;
        }
        delete this;
    }

private:
    ~ScriptedBridge() = default;
    void Log(const QString& strCall)
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->calls << strCall;
    }
    std::shared_ptr<BridgeScript> m_pScript;
};

MacADBDelegates* FakeBridge(const FakeAdb& fake)
{
    return new MacADBDelegates(fake.ProgramUtf8(), 10000);
}

// Holds loopback ports busy, as other programs would.
class BusyPorts
{
public:
    bool Hold(int nPort)
    {
        m_vecServers.push_back(std::make_unique<QTcpServer>());
        return m_vecServers.back()->listen(QHostAddress::LocalHost, static_cast<quint16>(nPort));
    }

private:
    std::vector<std::unique_ptr<QTcpServer>> m_vecServers;
};

using forwardports::First;

// The first scan as start-up waits for it, and then to its end: on a busy
// machine the stand-in tool can take longer than start-up waits.
bool ScanDone(AndroidUsbDevices& devices)
{
    devices.WaitFirstScan();
    QElapsedTimer timer;
    timer.start();
    while (!devices.IsFirstScanDone() && timer.elapsed() < 30000)
        QTest::qWait(10);
    return devices.IsFirstScanDone();
}

// The scripted bridge's log line for the first forward of a device port.
QString Redirect(uint16_t uDevicePort)
{
    return QString("Redirect %1 %2").arg(First(uDevicePort)).arg(uDevicePort);
}

// Local ports for 5000, 5544, 5545, 8080 as offsets from each first port
// (-1: none), made absolute with the offset in force.
QList<int> Absolute(const QList<int>& offsets)
{
    QList<int> ports;
    for (int i = 0; i < offsets.size(); ++i)
        ports << (offsets[i] < 0 ? 0 : First(forwardports::kDevicePorts[i]) + offsets[i]);
    return ports;
}

} // namespace

using ForwardList = QList<int>;   // local ports for 5000, 5544, 5545, 8080; 0 = none

class TestAndroidUsb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(forwardports::UseFreeRegion(), "no free region of local ports");
    }

    void noDeviceListsNothing()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::NoDevice());
        fake.SetSleep("devices", 0.5);
        QElapsedTimer timer;
        timer.start();
        RecordingDevices devices(FakeBridge(fake));
        devices.WaitFirstScan();
        // The wait covers the whole first scan.
        QVERIFY2(timer.elapsed() >= 450, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(fake.Calls().value(0), QString("[devices]"));
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.GetCameraName(0), nullptr);
        QCOMPARE(devices.FindCamera(AndroidUsbDevices::kDeviceName), -1);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        for (const QString& strCall : fake.Calls())
            QCOMPARE(strCall, QString("[devices]"));   // nothing forwarded, nothing removed
    }

    void garbageFromAdbListsNothing()
    {
        FakeAdb fake;
        fake.SetDevices(QByteArray("\x01\xff\tdevice\nList of devices attached\n\xfe\xfa device \x00\n", 48));
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
    }

    void attachedDeviceIsForwarded_data()
    {
        // Ports as offsets from the first port of each device port.
        QTest::addColumn<QList<int>>("busyCommand");   // command ports held by the test
        QTest::addColumn<bool>("busyVideo");            // the first video port held
        QTest::addColumn<int>("refusedByAdb");          // a command port offset the tool refuses, or -1
        QTest::addColumn<ForwardList>("expected");      // offsets; -1 none

        QTest::newRow("all first ports free") << QList<int>{} << false << -1 << ForwardList{0, 0, 0, 0};
        QTest::newRow("first four command ports busy")
            << QList<int>{0, 1, 2, 3} << false << -1 << ForwardList{4, 0, 0, 0};
        QTest::newRow("all ten command ports busy")
            << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << false << -1 << ForwardList{-1, 0, 0, 0};
        QTest::newRow("only the last command port free")
            << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8} << false << -1 << ForwardList{9, 0, 0, 0};
        QTest::newRow("video port busy") << QList<int>{} << true << -1 << ForwardList{0, 1, 0, 0};
        QTest::newRow("adb refuses the first command port") << QList<int>{} << false << 0 << ForwardList{1, 0, 0, 0};
    }
    void attachedDeviceIsForwarded()
    {
        QFETCH(QList<int>, busyCommand);
        QFETCH(bool, busyVideo);
        QFETCH(int, refusedByAdb);
        QFETCH(ForwardList, expected);
        const ForwardList expectedOffsets = expected;
        expected = Absolute(expectedOffsets);
        QList<int> busy;
        for (int nOffset : busyCommand)
            busy << First(5000) + nOffset;
        if (busyVideo)
            busy << First(5544);

        BusyPorts held;
        for (int nPort : busy)
            QVERIFY2(held.Hold(nPort), qPrintable(QString("cannot hold port %1").arg(nPort)));

        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        if (refusedByAdb >= 0)
            fake.SetOutput(QString("forward-tcp:%1").arg(First(5000) + refusedByAdb), QByteArray(), 1);
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));

        QCOMPARE(devices.GetDeviceCount(), 1);
        const uint16_t arrDevicePorts[] = {5000, 5544, 5545, 8080};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(devices.GetLocalPort(arrDevicePorts[i])), expected[i]);

        // First scan: list, remove old forwards, then the four ports in order.
        QStringList calls = fake.Calls();
        QVERIFY(calls.size() >= 2);
        QCOMPARE(calls.mid(0, 2), (QStringList{"[devices]", "[forward][--remove-all]"}));
        QStringList forwards;
        for (const QString& strCall : calls.mid(2))
            if (strCall.startsWith("[forward][tcp:"))
                forwards << strCall;
        QStringList expectedLast;
        for (int i = 0; i < 4; ++i)
            if (expected[i])
                expectedLast << QString("[forward][tcp:%1][tcp:%2]").arg(expected[i]).arg(arrDevicePorts[i]);
        // Busy ports are never handed to the tool; the last forward per device port is the one kept.
        for (const QString& strCall : forwards)
            for (int nPort : busy)
                QVERIFY2(!strCall.contains(QString("tcp:%1]").arg(nPort)), qPrintable(strCall));
        for (const QString& strWanted : expectedLast)
            QVERIFY2(forwards.contains(strWanted), qPrintable(strWanted));

        ICamera* pCamera = devices.CreateCamera(0, 7);
        QVERIFY(pCamera);
        pCamera->Release();
        QCOMPARE(devices.m_vecOpens.size(), size_t(1));
        QCOMPARE(devices.m_vecOpens[0].strAddress, QString("127.0.0.1"));
        QCOMPARE(devices.m_vecOpens[0].nCommandPort, expected[0]);
        QCOMPARE(devices.m_vecOpens[0].nVideoPort, expected[1]);
        QCOMPARE(devices.m_vecOpens[0].nReserved, 7);
    }

    void namesAndIndices()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 1);
        QCOMPARE(QByteArray(devices.GetCameraName(0)), QByteArray("[USB Device]"));
        QCOMPARE(devices.GetCameraName(1), nullptr);
        QCOMPARE(devices.GetCameraName(-1), nullptr);
        QCOMPARE(devices.FindCamera("[USB Device]"), 0);
        QCOMPARE(devices.FindCamera("[USB Device] "), -1);
        QCOMPARE(devices.FindCamera("[USB Device"), -1);
        QCOMPARE(devices.FindCamera(""), -1);
        QCOMPARE(devices.FindCamera(nullptr), -1);
        QCOMPARE(devices.CreateCamera(1, 0), nullptr);
        QCOMPARE(devices.CreateCamera(-1, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
        devices.m_bOpenSucceeds = false;
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QCOMPARE(devices.m_vecOpens.size(), size_t(1));
    }

    // The real camera through the forwarded ports: the test plays the forward.
    void cameraConnectsToForwardedPorts()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        AndroidUsbDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(int(devices.GetLocalPort(5000)), First(5000));

        // Nothing behind the command port: the camera says so at once.
        ICamera* pRefused = devices.CreateCamera(0, 0);
        QVERIFY(pRefused);
        QTRY_VERIFY_WITH_TIMEOUT(!pRefused->IsOpened(), 2000);
        pRefused->Release();

        QTcpServer commandPeer;
        QVERIFY(commandPeer.listen(QHostAddress::LocalHost, quint16(First(5000))));
        ICamera* pCamera = devices.CreateCamera(0, 0);
        QVERIFY(pCamera);
        QVERIFY(pCamera->IsOpened());
        QVERIFY(commandPeer.waitForNewConnection(3000));
        pCamera->Release();
    }

    void cameraWithoutCommandPortUsesVideoPort()
    {
        BusyPorts held;
        for (int nPort = First(5000); nPort < First(5000) + 10; ++nPort)
            QVERIFY(held.Hold(nPort));
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        AndroidUsbDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        QCOMPARE(int(devices.GetLocalPort(5544)), First(5544));

        QTcpServer videoPeer;
        QVERIFY(videoPeer.listen(QHostAddress::LocalHost, quint16(First(5544))));
        ICamera* pCamera = devices.CreateCamera(0, 0);
        QVERIFY(pCamera);
        QVERIFY(videoPeer.waitForNewConnection(3000));
        pCamera->Release();
    }

    void changeCallbackCounting()
    {
        AndroidUsbDevices::OnDeviceChanged(100);
        unsigned int uBase = AndroidUsbDevices::GetChangeCount();
        AndroidUsbDevices::OnDeviceChanged(100);
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase);
        AndroidUsbDevices::OnDeviceChanged(7);
        AndroidUsbDevices::OnDeviceChanged(7);
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase + 1);

        uBase = AndroidUsbDevices::GetChangeCount();
        AndroidUsbDevices::OnDeviceChanged(3);
        AndroidUsbDevices::OnDeviceChanged(4);
        AndroidUsbDevices::OnDeviceChanged(3);
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase + 3);

        // Many threads reporting the same new value: one change.
        uBase = AndroidUsbDevices::GetChangeCount();
        std::vector<std::thread> vecThreads;
        for (int i = 0; i < 8; ++i)
            vecThreads.emplace_back([] {
                for (int n = 0; n < 2000; ++n)
                    AndroidUsbDevices::OnDeviceChanged(55);
            });
        for (std::thread& t : vecThreads)
            t.join();
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase + 1);
    }

    void rescanFollowsTheBridge()
    {
        auto pScript = std::make_shared<BridgeScript>();
        pScript->Push(0);
        RecordingDevices devices(new ScriptedBridge(pScript));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 1);
        // A counter moved by earlier changes in this process gives one rescan at start.
        const int nStartScans = AndroidUsbDevices::GetChangeCount() != 0 ? 2 : 1;
        QTRY_COMPARE(pScript->Count("AppInitialize"), nStartScans);
        QCOMPARE(pScript->Calls().value(1), QString("AppInitialize 0 0"));
        QCOMPARE(pScript->Calls().mid(2, 5),
                 (QStringList{"RemoveAll", Redirect(5000), Redirect(5544), Redirect(5545), Redirect(8080)}));
        QCOMPARE(int(devices.GetLocalPort(5544)), First(5544));

        struct Step
        {
            int nStatus;
            int nCount;   // device count after the rescan
        };
        const Step arrSteps[] = {
            {1, 1},    // nothing new
            {-4, 0},   // gone: forwards removed, list empty
            {-4, 0},   // still gone: nothing more to remove
            {2, 0},    // no change
            {0, 1},    // back: forwarded again
            {0, 1},    // still there: not forwarded twice
            {-5, 0},   // gone again
        };
        int nPrevCount = 1;
        int nValue = 1000;
        for (const Step& step : arrSteps)
        {
            pScript->ClearCalls();
            pScript->Push(step.nStatus);
            pScript->Notify(++nValue);
            QTRY_COMPARE(pScript->Count("AppInitialize"), 1);
            QTRY_COMPARE(devices.GetDeviceCount(), step.nCount);
            QTest::qWait(150);   // room for anything wrongly done after the scan
            const QStringList calls = pScript->Calls();
            const QString strWhat = QString("status %1: %2").arg(step.nStatus).arg(calls.join(", "));
            if (nPrevCount == 1 && step.nCount == 0)
            {
                QVERIFY2(calls == (QStringList{"AppInitialize 0 0", "RemoveAll"}), qPrintable(strWhat));
                QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
                QCOMPARE(devices.GetCameraName(0), nullptr);
                QCOMPARE(devices.CreateCamera(0, 0), nullptr);
            }
            else if (nPrevCount == 0 && step.nCount == 1)
            {
                QVERIFY2(calls == (QStringList{"AppInitialize 0 0", "RemoveAll", Redirect(5000), Redirect(5544),
                                               Redirect(5545), Redirect(8080)}),
                         qPrintable(strWhat));
                QCOMPARE(int(devices.GetLocalPort(5000)), First(5000));
            }
            else
            {
                QVERIFY2(calls == QStringList{"AppInitialize 0 0"}, qPrintable(strWhat));
            }
            nPrevCount = step.nCount;
        }
    }

    void bridgeThatDoesNotLoad()
    {
        auto pScript = std::make_shared<BridgeScript>();
        pScript->bLoads = false;
        pScript->Push(0);
        {
            QElapsedTimer timer;
            timer.start();
            RecordingDevices devices(new ScriptedBridge(pScript));
            devices.WaitFirstScan();
            QVERIFY(timer.elapsed() < 1000);
            QCOMPARE(devices.GetDeviceCount(), 0);
            QCOMPARE(devices.CreateCamera(0, 0), nullptr);
            QTest::qWait(150);
            QCOMPARE(pScript->Calls(), QStringList{"Load"});
        }
        QVERIFY(pScript->bReleased);

        RecordingDevices noBridge(nullptr);
        noBridge.WaitFirstScan();
        QCOMPARE(noBridge.GetDeviceCount(), 0);
    }

    // Shutting down ends a command in progress instead of waiting for it.
    void shutdownEndsRunningCommand()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetSleep("devices", 30);
        QElapsedTimer timer;
        {
            RecordingDevices devices(FakeBridge(fake));
            QTRY_COMPARE(fake.RunningCount(), 1);   // the first scan is inside "adb devices" now
            timer.start();
        }
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(fake.RunningCount(), 0);
        // The thread was joined: nothing runs the tool any more.
        const int nCalls = fake.Calls().size();
        QTest::qWait(300);
        QCOMPARE(fake.Calls().size(), nCalls);
    }

    // A tool that hangs is ended after its time-out, and the scan runs no
    // further command; the device is not listed.
    void hungToolEndsTheScan_data()
    {
        QTest::addColumn<QString>("hangs");
        QTest::newRow("listing") << "devices";
        QTest::newRow("removing forwards") << "remove-all";
        QTest::newRow("first forward") << "forward";
    }
    void hungToolEndsTheScan()
    {
        QFETCH(QString, hangs);
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetSleep(hangs, 30);
        QElapsedTimer timer;
        timer.start();
        RecordingDevices devices(new MacADBDelegates(fake.ProgramUtf8(), 500));
        devices.WaitFirstScan();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE(fake.RunningCount(), 0);
        const QStringList calls = fake.Calls();
        const QString strHung = hangs == "devices" ? "[devices]" : hangs == "remove-all" ? "[forward][--remove-all]"
                                                                                           : "[forward][tcp:";
        QVERIFY2(!calls.filter(strHung).isEmpty(), qPrintable(calls.join(", ")));
        // Nothing of the same scan follows the hung command; a later scan
        // (the tool is asked again every 2 s, which a loaded machine may
        // reach here) starts with the listing.
        for (int i = 0; i + 1 < calls.size(); ++i)
            if (calls[i].startsWith(strHung))
                QVERIFY2(calls[i + 1].startsWith("[devices]"), qPrintable(calls.join(", ")));
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
    }

    // Start-up waits for the first scan only so long.
    void firstScanWaitIsBounded()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetSleep("devices", 30);
        RecordingDevices devices(new MacADBDelegates(fake.ProgramUtf8(), 20000));
        QElapsedTimer timer;
        timer.start();
        devices.WaitFirstScan();
        const qint64 nWaited = timer.elapsed();
        QVERIFY2(nWaited >= AndroidUsbDevices::kFirstScanWaitMs - 50 && nWaited < AndroidUsbDevices::kFirstScanWaitMs + 1000,
                 qPrintable(QString::number(nWaited)));
        // Later refreshes (the live view's, on the GUI thread) do not wait.
        timer.restart();
        devices.WaitFirstScan();
        QVERIFY(timer.elapsed() < 50);
        QCOMPARE(devices.GetDeviceCount(), 0);
    }

    // A device whose channel ports could not be forwarded is not offered:
    // a camera on ports 0/0 would open and never show anything.
    void deviceWithoutPortsIsNotOffered()
    {
        auto pScript = std::make_shared<BridgeScript>();
        for (uint16_t uDevicePort : {uint16_t(5000), uint16_t(5544)})
            for (int i = 0; i < 10; ++i)
                pScript->refusedPorts.insert(First(uDevicePort) + i);
        pScript->Push(0);
        RecordingDevices devices(new ScriptedBridge(pScript));
        QVERIFY(ScanDone(devices));
        QCOMPARE(pScript->Count("Redirect"), 22);   // 5545 and 8080 got theirs
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        QCOMPARE(devices.GetLocalPort(5544), uint16_t(0));
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.FindCamera(AndroidUsbDevices::kDeviceName), -1);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
    }

    // The macOS build's tool reports no changes: it is asked again, so a
    // phone unplugged and plugged back in is seen without a restart.
    void toolIsAskedAgain()
    {
        if (kWindowsBuild)
            QSKIP("the Windows build's bridge library reports changes itself");
        FakeAdb fake;
        fake.SetDevices(FakeAdb::NoDevice());
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 0);
        fake.SetDevices(FakeAdb::AttachedDevice());
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 1, AndroidUsbDevices::kPollIntervalMs + 3000);
        QCOMPARE(int(devices.GetLocalPort(5000)), First(5000));
        fake.ClearCalls();
        fake.SetDevices(FakeAdb::NoDevice());
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 0, AndroidUsbDevices::kPollIntervalMs + 3000);
        QTRY_VERIFY(fake.Calls().contains("[forward][--remove-all]"));
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        fake.SetDevices(FakeAdb::AttachedDevice());
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 1, AndroidUsbDevices::kPollIntervalMs + 3000);
        // Nothing else runs between the polls: one listing per interval.
        fake.ClearCalls();
        QTest::qWait(AndroidUsbDevices::kPollIntervalMs * 2 + 200);
        const QStringList calls = fake.Calls();
        QVERIFY2(calls.size() >= 1 && calls.size() <= 3 && calls.filter("[devices]").size() == calls.size(),
                 qPrintable(calls.join(", ")));
    }

#if defined(PAVILUX_MAC)
    void networkCamera()
    {
        auto pScript = std::make_shared<BridgeScript>();
        RecordingDevices devices(new ScriptedBridge(pScript));
        QVERIFY(ScanDone(devices));
        g_strNetworkCameraIP = "192.168.1.20";
        g_uCommandPort = 5000;
        g_uVideoPort = 65536 + 5544;   // only the low 16 bits are a port
        ICamera* pCamera = devices.CreateNetworkCamera(3);
        QVERIFY(pCamera);
        pCamera->Release();
        QCOMPARE(devices.m_vecOpens.size(), size_t(1));
        QCOMPARE(devices.m_vecOpens[0].strAddress, QString("192.168.1.20"));
        QCOMPARE(devices.m_vecOpens[0].nCommandPort, 5000);
        QCOMPARE(devices.m_vecOpens[0].nVideoPort, 5544);
        QCOMPARE(devices.m_vecOpens[0].nReserved, 3);

        // The real camera: nothing listens on the command port, so the
        // camera reports itself gone at once; no address, no camera.
        AndroidUsbDevices real(new ScriptedBridge(pScript));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        g_strNetworkCameraIP = "127.0.0.1";
        g_uCommandPort = probe.serverPort();
        probe.close();
        pCamera = real.CreateNetworkCamera(0);
        QVERIFY(pCamera);
        QTRY_VERIFY_WITH_TIMEOUT(!pCamera->IsOpened(), 2000);
        pCamera->Release();
        g_strNetworkCameraIP.clear();
        QCOMPARE(real.CreateNetworkCamera(0), nullptr);
        g_strNetworkCameraIP.clear();
        g_uCommandPort = g_uVideoPort = 0;
    }
#endif
};

QTEST_GUILESS_MAIN(TestAndroidUsb)
#include "tst_androidusb.moc"
