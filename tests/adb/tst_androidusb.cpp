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
#include <QProcess>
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
    std::set<int> refusedPorts;     // local ports a forward refuses
    std::string strListing = "List of devices attached\n\n";   // what ListDevices answers
    std::string strForwards;        // forwards made, as "adb forward --list" prints them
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
    void SetListing(const std::string& strText)
    {
        std::lock_guard<std::mutex> lock(mutex);
        strListing = strText;
    }
    // As adb does when a device goes: its forwards are dropped.
    void DropForwards()
    {
        std::lock_guard<std::mutex> lock(mutex);
        strForwards.clear();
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
    const char* ListDevices() override
    {
        Log("ListDevices");
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_strListing = m_pScript->strListing;
        return m_strListing.c_str();
    }
    const char* ListForwards() override
    {
        Log("ListForwards");
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_strForwards = m_pScript->strForwards;
        return m_strForwards.c_str();
    }
    bool RedirectDeviceTcpPort(const char* pSerial, int nLocalPort, int nDevicePort) override
    {
        Log(QString("Redirect %1 %2 %3").arg(pSerial).arg(nLocalPort).arg(nDevicePort));
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        if (m_pScript->refusedPorts.count(nLocalPort) != 0)
            return false;
        m_pScript->strForwards += std::string(pSerial) + " tcp:" + std::to_string(nLocalPort) + " tcp:"
                                  + std::to_string(nDevicePort) + "\n";
        return true;
    }
    bool RemoveDevicePort(const char*, int) override { return Log("RemoveDevicePort"), true; }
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
    std::string m_strListing;
    std::string m_strForwards;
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

// What a scan may take beyond its interval on a loaded machine, where one
// run of the stand-in adb (a shell script) can take half a second.
constexpr int kSlowAdbMs = 15000;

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
QString Redirect(uint16_t uDevicePort, const QString& strSerial = "S1")
{
    return QString("Redirect %1 %2 %3").arg(strSerial).arg(First(uDevicePort)).arg(uDevicePort);
}

const char* const kOneDevice = "List of devices attached\nS1\tdevice\n\n";
const char* const kNoDevice = "List of devices attached\n\n";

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
        QCOMPARE(fake.Calls().value(0), QString("[devices][-l]"));
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.GetCameraName(0), nullptr);
        QCOMPARE(devices.FindCamera(AndroidUsbDevices::kDeviceName), -1);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        for (const QString& strCall : fake.Calls())
            QCOMPARE(strCall, QString("[devices][-l]"));   // nothing forwarded, nothing removed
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
        fake.AddDevice("0123456789ABCDEF");
        if (refusedByAdb >= 0)
            fake.SetOutput(QString("forward-tcp:%1").arg(First(5000) + refusedByAdb), QByteArray(), 1);
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        // A port adb refused is tried again, after it, by the next scan.
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 1, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QCOMPARE(QByteArray(devices.GetCameraName(0)), QByteArray(AndroidUsbDevices::kDeviceName));
        const uint16_t arrDevicePorts[] = {5000, 5544, 5545, 8080};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(devices.GetLocalPort(arrDevicePorts[i])), expected[i]);

        // First scan: the list, adb's forwards, then the device's ports in order.
        QStringList calls = fake.Calls();
        QVERIFY(calls.size() >= 2);
        QCOMPARE(calls.mid(0, 2), (QStringList{"[devices][-l]", "[forward][--list]"}));
        QStringList forwards;
        for (const QString& strCall : calls.mid(2))
            if (strCall.contains("[forward][tcp:"))
                forwards << strCall;
        QStringList expectedForwards;
        for (int i = 0; i < 4; ++i)
            if (expected[i])
                expectedForwards << QString("0123456789ABCDEF %1 %2").arg(expected[i]).arg(arrDevicePorts[i]);
        QCOMPARE(fake.Forwards(), expectedForwards);
        // Busy ports are never handed to the tool; every forward names the device.
        for (const QString& strCall : forwards)
        {
            QVERIFY2(strCall.startsWith("[-s][0123456789ABCDEF][forward]"), qPrintable(strCall));
            for (int nPort : busy)
                QVERIFY2(!strCall.contains(QString("tcp:%1]").arg(nPort)), qPrintable(strCall));
        }
        // adb refusing a free port costs one run in a scan, not one per port.
        QCOMPARE(forwards.size(), expectedForwards.size() + (refusedByAdb >= 0 ? 1 : 0));

        ICamera* pCamera = devices.CreateCamera(0, 7);
        QVERIFY(pCamera);
        pCamera->Release();
        QCOMPARE(devices.m_vecOpens.size(), size_t(1));
        QCOMPARE(devices.m_vecOpens[0].strAddress, QString("127.0.0.1"));
        QCOMPARE(devices.m_vecOpens[0].nCommandPort, expected[0]);
        QCOMPARE(devices.m_vecOpens[0].nVideoPort, expected[1]);
        QCOMPARE(devices.m_vecOpens[0].nReserved, 7);
    }

    // Local ports another program held at the first scan are tried again
    // once it lets them go: the phone gets its command channel then.
    void portsBusyAtFirstAreForwardedLater()
    {
        auto held = std::make_unique<BusyPorts>();
        for (int nOffset = 0; nOffset < 10; ++nOffset)
            QVERIFY(held->Hold(First(5000) + nOffset));
        FakeAdb fake;
        fake.AddDevice("0123456789ABCDEF");
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 1, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QCOMPARE(int(devices.GetLocalPort(5000)), 0);
        held.reset();
        QTRY_COMPARE_WITH_TIMEOUT(int(devices.GetLocalPort(5000)), First(5000),
                                  2 * AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QVERIFY(fake.Forwards().contains(QString("0123456789ABCDEF %1 5000").arg(First(5000))));
    }

    void namesAndIndices()
    {
        FakeAdb fake;
        fake.AddDevice("0123456789ABCDEF");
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

    // The real camera through the forwarded ports: the test plays the phone.
    void cameraConnectsToForwardedPorts()
    {
        FakeAdb fake;
        fake.AddDevice("0123456789ABCDEF", "Pixel_7");
        AndroidUsbDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(int(devices.GetLocalPort(5000)), First(5000));

        // Nothing behind the command port on the phone: the camera says so at once.
        ICamera* pRefused = devices.CreateCamera(0, 0);
        QVERIFY(pRefused);
        QTRY_VERIFY_WITH_TIMEOUT(!pRefused->IsOpened(), 2000);
        pRefused->Release();

        QTcpServer commandPeer;
        QVERIFY(commandPeer.listen(QHostAddress::LocalHost, 0));
        fake.SetTarget("0123456789ABCDEF", 5000, commandPeer.serverPort());
        fake.Reconnect("0123456789ABCDEF");   // forwards made again, now to the peer
        QTRY_COMPARE_WITH_TIMEOUT(fake.Forwards().size(), 4, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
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
        QTcpServer videoPeer;
        QVERIFY(videoPeer.listen(QHostAddress::LocalHost, 0));
        FakeAdb fake;
        fake.AddDevice("0123456789ABCDEF");
        fake.SetTarget("0123456789ABCDEF", 5544, videoPeer.serverPort());
        AndroidUsbDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        QCOMPARE(int(devices.GetLocalPort(5544)), First(5544));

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

    // A bridge that reports changes (the Windows build's library): each
    // report is followed by a scan, and it is asked every second besides.
    void rescanFollowsTheBridge()
    {
        auto pScript = std::make_shared<BridgeScript>();
        pScript->SetListing(kOneDevice);
        RecordingDevices devices(new ScriptedBridge(pScript));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 1);
        QCOMPARE(pScript->Calls().mid(0, 8),
                 (QStringList{"Load", "AppInitialize 0 0", "ListDevices", "ListForwards", Redirect(5000),
                              Redirect(5544), Redirect(5545), Redirect(8080)}));
        QCOMPARE(int(devices.GetLocalPort(5544)), First(5544));
        QCOMPARE(devices.GetSerial(0), std::string("S1"));

        struct Step
        {
            const char* pListing;
            bool bDropped;    // adb dropped the forwards (the device went)
            int nCount;       // device count after the scan
            bool bForwarded;  // forwarded in this step
        };
        const Step arrSteps[] = {
            {kOneDevice, false, 1, false},   // nothing new
            {kNoDevice, true, 0, false},     // gone: off the list
            {kNoDevice, false, 0, false},    // still gone
            {kOneDevice, false, 1, true},    // back: forwarded again
            {kOneDevice, false, 1, false},   // still there: not forwarded twice
            {"List of devices attached\nS1\toffline\n\n", true, 0, false},
        };
        int nValue = 1000;
        for (const Step& step : arrSteps)
        {
            pScript->ClearCalls();
            pScript->SetListing(step.pListing);
            if (step.bDropped)
                pScript->DropForwards();
            pScript->Notify(++nValue);
            QTRY_VERIFY(pScript->Count("ListDevices") >= 1);
            QTRY_COMPARE(devices.GetDeviceCount(), step.nCount);
            QTest::qWait(300);   // room for anything wrongly done after the scan
            const QStringList calls = pScript->Calls();
            const QString strWhat = QString("%1: %2").arg(step.pListing, calls.join(", "));
            QVERIFY2(calls.filter("Redirect").size() == (step.bForwarded ? 4 : 0), qPrintable(strWhat));
            // adb drops the forwards of a device that goes; nothing is removed behind other programs' backs.
            QVERIFY2(calls.filter("Remove").isEmpty(), qPrintable(strWhat));
            if (step.nCount == 0)
            {
                QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
                QCOMPARE(devices.GetCameraName(0), nullptr);
                QCOMPARE(devices.CreateCamera(0, 0), nullptr);
            }
            else
            {
                QCOMPARE(int(devices.GetLocalPort(5000)), First(5000));
            }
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
        QTest::newRow("forward list") << "list";
        QTest::newRow("first forward") << "forward";
    }
    void hungToolEndsTheScan()
    {
        QFETCH(QString, hangs);
        FakeAdb fake;
        fake.AddDevice("R58M20");
        // A forward that hangs never reached adb's server: it makes no
        // forward that a later scan could find and take over.
        if (hangs == "forward")
            fake.SetOutput(hangs, QByteArray());
        fake.SetSleep(hangs, 30);
        QElapsedTimer timer;
        timer.start();
        RecordingDevices devices(new MacADBDelegates(fake.ProgramUtf8(), 500));
        devices.WaitFirstScan();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE(fake.RunningCount(), 0);
        const QStringList calls = fake.Calls();
        const QString strHung = hangs == "devices" ? "[devices]" : hangs == "list" ? "[forward][--list]"
                                                                                     : "[forward][tcp:";
        QVERIFY2(!calls.filter(strHung).isEmpty(), qPrintable(calls.join(", ")));
        // Nothing of the same scan follows the hung command; a later scan
        // (the tool is asked again every 2 s, which a loaded machine may
        // reach here) starts with the listing.
        for (int i = 0; i + 1 < calls.size(); ++i)
            if (calls[i].contains(strHung))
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
        pScript->SetListing(kOneDevice);
        RecordingDevices devices(new ScriptedBridge(pScript));
        QVERIFY(ScanDone(devices));
        // adb refused a free port: no more tries for the device in this scan
        // (a counter moved by earlier tests in this process may add a scan).
        QVERIFY2(pScript->Count("Redirect") >= 1 && pScript->Count("Redirect") <= pScript->Count("ListDevices"),
                 qPrintable(pScript->Calls().join(", ")));
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        QCOMPARE(devices.GetLocalPort(5544), uint16_t(0));
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.FindCamera(AndroidUsbDevices::kDeviceName), -1);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
        // Later scans try again, once each, the next local port each time.
        QTest::qWait(3 * AndroidUsbDevices::kLibraryPollIntervalMs + 500);
        const QStringList redirects = pScript->Calls().filter("Redirect");
        QVERIFY2(redirects.size() >= 2 && redirects.size() <= pScript->Count("ListDevices"),
                 qPrintable(pScript->Calls().join(", ")));
        QCOMPARE(redirects.value(1), QString("Redirect S1 %1 5000").arg(First(5000) + 1));
        QCOMPARE(devices.GetDeviceCount(), 0);
    }

    // The macOS build's tool reports no changes: it is asked again, so a
    // phone unplugged and plugged back in is seen without a restart.
    void toolIsAskedAgain()
    {
        FakeAdb fake;
        fake.UseAdbAsItIs();
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 0);
        fake.AddDevice("S1");
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 1, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QCOMPARE(int(devices.GetLocalPort(5000)), First(5000));
        fake.ClearCalls();
        fake.Unplug("S1");
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 0, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        // adb dropped the forwards with the device: nothing to remove.
        QCOMPARE(fake.CallsWithout("[devices][-l]"), QStringList{});
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        fake.AddDevice("S1");
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 1, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QCOMPARE(fake.Forwards().size(), 4);
        // Nothing else runs between the polls: one listing per interval.
        fake.ClearCalls();
        QTest::qWait(AndroidUsbDevices::kPollIntervalMs * 2 + 200);
        const QStringList calls = fake.Calls();
        QVERIFY2(calls.size() >= 1 && calls.size() <= 3 && calls.filter("[devices][-l]").size() == calls.size(),
                 qPrintable(calls.join(", ")));
    }

    // Several devices at once (a second phone, an emulator, a device over
    // Wi-Fi): each is its own camera with ports of its own, every command
    // names its device, a device that cannot be used yet is left out.
    void everyDeviceIsACamera()
    {
        FakeAdb fake;
        fake.AddDevice("R58M20", "Pixel_7");
        fake.AddDevice("emulator-5554", "sdk_gphone64_x86_64");
        fake.AddDevice("0B0C", "Pixel_8", "unauthorized");
        fake.AddDevice("192.168.1.23:5555", "Pixel_7");
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 3);
        // adb's order; the model names the camera, the serial tells two of one model apart.
        const QStringList expectedNames{"Pixel 7 (R58M20)", "sdk gphone64 x86 64", "Pixel 7 (192.168.1.23:5555)"};
        const QStringList expectedSerials{"R58M20", "emulator-5554", "192.168.1.23:5555"};
        for (int i = 0; i < 3; ++i)
        {
            QCOMPARE(QString(devices.GetCameraName(i)), expectedNames[i]);
            QCOMPARE(QString::fromStdString(devices.GetSerial(i)), expectedSerials[i]);
            QCOMPARE(devices.FindCamera(expectedNames[i].toUtf8().constData()), i);
        }
        QCOMPARE(devices.GetCameraName(3), nullptr);
        QCOMPARE(devices.GetSerial(3), std::string());
        QCOMPARE(devices.FindCamera("Pixel 7"), -1);

        // Ports of their own: the first device the first ports, the others the next free ones.
        std::set<int> setLocal;
        for (int i = 0; i < 3; ++i)
            for (uint16_t uDevicePort : forwardports::kDevicePorts)
            {
                const int nLocal = devices.GetDeviceLocalPort(i, uDevicePort);
                QVERIFY(nLocal >= First(uDevicePort) && nLocal < First(uDevicePort) + 10);
                QVERIFY2(setLocal.insert(nLocal).second, "a local port given twice");
                QVERIFY(fake.Forwards().contains(QString("%1 %2 %3").arg(expectedSerials[i]).arg(nLocal).arg(uDevicePort)));
            }
        QCOMPARE(fake.Forwards().size(), 12);
        // Besides listings, one look at the forwards and a forward per port: nothing tried twice.
        const QStringList calls = fake.CallsWithout("[devices][-l]");
        QCOMPARE(calls.size(), 13);
        QCOMPARE(calls.value(0), QString("[forward][--list]"));
        for (const QString& strCall : calls.mid(1))
            QVERIFY2(strCall.startsWith("[-s]"), qPrintable(strCall));

        ICamera* pCamera = devices.CreateCamera(2, 0);
        QVERIFY(pCamera);
        pCamera->Release();
        QCOMPARE(devices.m_vecOpens.back().nCommandPort, int(devices.GetDeviceLocalPort(2, 5000)));
        QCOMPARE(devices.m_vecOpens.back().nVideoPort, int(devices.GetDeviceLocalPort(2, 5544)));

        // The user allows the debugging: the device joins the list.
        fake.SetState("0B0C", "device");
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 4, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QCOMPARE(QString(devices.GetCameraName(2)), QString("Pixel 8"));
        // One unplugged: the others keep their ports and their forwards.
        const int nEmulatorPort = devices.GetDeviceLocalPort(1, 5000);
        fake.Unplug("R58M20");
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 3, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QCOMPARE(QString(devices.GetCameraName(0)), QString("sdk gphone64 x86 64"));
        QCOMPARE(QString(devices.GetCameraName(2)), QString("Pixel 7"));   // no other Pixel 7 now
        QCOMPARE(int(devices.GetDeviceLocalPort(0, 5000)), nEmulatorPort);
        QCOMPARE(fake.Forwards().size(), 12);
    }

    // adb drops a device's forwards (a cable glitch, "adb reconnect", a
    // server restart) while it lists the device again at once. The forwards
    // are made again: at the next scan when the device comes back under a
    // new transport, else once its camera is opened again.
    void droppedForwardsAreMadeAgain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("reconnected") << "reconnect";
        QTest::newRow("server restarted") << "server";
        QTest::newRow("removed behind our back") << "removed";
    }
    void droppedForwardsAreMadeAgain()
    {
        QFETCH(QString, how);
        FakeAdb fake;
        fake.AddDevice("R58M20", "Pixel_7");
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QCOMPARE(devices.GetDeviceCount(), 1);
        const QStringList forwards = fake.Forwards();
        QCOMPARE(forwards.size(), 4);
        fake.ClearCalls();
        ICamera* pCamera = devices.CreateCamera(0, 0);   // the view opens it
        QVERIFY(pCamera);
        pCamera->Release();
        // Opening has the forwards checked; that scan is over once a later one has listed the devices.
        const auto checkDone = [&] {
            const QStringList calls = fake.Calls();
            const int nCheck = calls.indexOf("[forward][--list]");
            return nCheck >= 0 && calls.indexOf("[devices][-l]", nCheck) > nCheck;
        };
        QTRY_VERIFY_WITH_TIMEOUT(checkDone(), AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        QCOMPARE(fake.CallsWithout("[devices][-l]"), QStringList{"[forward][--list]"});   // nothing was missing

        if (how == "reconnect")
            fake.Reconnect("R58M20");
        else if (how == "server")
            fake.KillServer();
        else
            QProcess::execute(fake.Program(), {"forward", "--remove-all"});
        QCOMPARE(fake.Forwards(), QStringList{});
        QElapsedTimer timer;
        timer.start();
        if (how != "reconnect")
        {
            // Nothing adb lists has changed: the camera, lost, is opened again.
            QTest::qWait(AndroidUsbDevices::kPollIntervalMs + 500);
            QCOMPARE(fake.Forwards(), QStringList{});
            pCamera = devices.CreateCamera(0, 0);
            QVERIFY(pCamera);
            pCamera->Release();
        }
        QTRY_COMPARE_WITH_TIMEOUT(fake.Forwards(), forwards, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
        qInfo("forwards back after %lld ms", timer.elapsed());
        QCOMPARE(devices.GetDeviceCount(), 1);
        QCOMPARE(int(devices.GetLocalPort(5000)), First(5000));
    }

    // adb that refuses every forward: one try per scan, not one per local
    // port and device port.
    void refusingAdbIsNotRunOverAndOver()
    {
        FakeAdb fake;
        fake.AddDevice("R58M20", "Pixel_7");
        fake.SetOutput("forward", QByteArray(), 1);
        RecordingDevices devices(FakeBridge(fake));
        QVERIFY(ScanDone(devices));
        QTest::qWait(3 * AndroidUsbDevices::kPollIntervalMs + 500);
        const QStringList calls = fake.Calls();
        const int nScans = calls.filter("[devices][-l]").size();
        QVERIFY2(nScans >= 3 && calls.filter("[forward][tcp:").size() <= nScans, qPrintable(calls.join(", ")));
        QVERIFY2(calls.size() <= 3 * nScans, qPrintable(calls.join(", ")));
        QCOMPARE(devices.GetDeviceCount(), 0);
        // adb works again: the device is listed without anything else changing.
        fake.ClearOutput("forward");
        QTRY_COMPARE_WITH_TIMEOUT(devices.GetDeviceCount(), 1, AndroidUsbDevices::kPollIntervalMs + kSlowAdbMs);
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
