/*
 * Tests how AndroidUsbDevices lists a USB device, forwards local TCP ports to it and opens a
 * camera on them. The bridge below the discovery is either MacADBDelegates running a fake adb
 * program, or ScriptedBridge, which answers from a BridgeScript and logs its calls there.
 * RecordingDevices replaces the camera opening, so a test can check the address and ports chosen;
 * the tests that use AndroidUsbDevices itself connect to real loopback servers. Scans run on a
 * thread of the discovery, so a test calls WaitFirstScan before it reads the first result and
 * polls for later ones. The change counter is static and shared by the tests in the process, so
 * they compare it with a base value.
 */
#include "BuildConfig.h"
#include "Camera/AndroidUsbDevices.h"
#include "Camera/IADBDelegates.h"
#include "Camera/MacADBDelegates.h"
#include "CameraDoubles.h"
#include "FakeAdb.h"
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
    // A copy of the address, so the record stays valid whatever happens to the caller's buffer
    // after the call.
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

    // Has no lock: the tests read it only after CreateCamera or CreateNetworkCamera has returned.
    std::vector<OpenCall> m_vecOpens;
    // When false, the opening is still recorded before nullptr is returned, so a test can tell an
    // opening that failed from one that was not tried.
    bool m_bOpenSucceeds = true;

protected:
    // Records first, then answers. The camera is allocated here and belongs to whoever called
    // CreateCamera, who must give it back with Release.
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
    // Guards the members that the scan thread and the test both touch while a discovery runs.
    // bLoads is set before the discovery is created, and bReleased is read after it is destroyed,
    // so the tests use these two without the lock.
    std::mutex mutex;
    std::deque<int> statuses;       // next AppInitialize results; 1 when empty
    std::set<int> refusedPorts;     // local ports RedirectTcpPort refuses
    QStringList calls;
    // Stored anew by each AppInitialize, so Notify works only once a first scan has reached that
    // call.
    ADBChangeCallback pCallback = nullptr;
    bool bLoads = true;
    bool bReleased = false;

    // Must come before the scan that should receive the status: a scan that finds the queue empty
    // takes 1 instead, and the pushed status would then go to the scan after it.
    void Push(int nStatus)
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(nStatus);
    }
    // Matches by prefix, so "AppInitialize" counts "AppInitialize 0 0" whatever the arguments,
    // while "Redirect" would count "RedirectUdp" as well.
    int Count(const QString& strPrefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int nCount = 0;
        for (const QString& strCall : calls)
            nCount += strCall.startsWith(strPrefix) ? 1 : 0;
        return nCount;
    }
    // Returns a copy made under the lock, so the test can go through it while the scan thread goes
    // on logging.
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
        // The pointer is copied under the lock but called without it. The mutex is not recursive,
        // so a callback that led back to a bridge call while it was held would block.
        ADBChangeCallback pCb;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pCb = pCallback;
        }
        // A failure here leaves only Notify; the calling test is marked as failed but runs on.
        QVERIFY(pCb);
        // The join means the callback has returned when Notify does. The rescan it triggers runs
        // on the discovery's own thread and may still be pending, so callers have to poll for its
        // effects.
        std::thread([pCb, nValue] { pCb(nValue); }).join();
    }
};

// Shares the script with the test through a shared_ptr, so the log and bReleased can still be read
// after the bridge has deleted itself.
class ScriptedBridge final : public IADBDelegates
{
public:
    explicit ScriptedBridge(std::shared_ptr<BridgeScript> pScript) : m_pScript(std::move(pScript)) {}

    // The comma operator logs the call first and then yields bLoads, so a load that fails is in
    // the log too.
    bool Load() override { return Log("Load"), m_pScript->bLoads; }
    void Unload() override { Log("Unload"); }
    int AppInitialize(ADBChangeCallback pCallback, int nParam, bool bFlag) override
    {
        // Appends to the log directly instead of through Log, which would lock the same mutex a
        // second time and block.
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        // The flag is written as a number, so a call with 0 and false is logged as "AppInitialize
        // 0 0".
        m_pScript->calls << QString("AppInitialize %1 %2").arg(nParam).arg(bFlag);
        m_pScript->pCallback = pCallback;
        // The default of 1 leaves the device list as it is, so a scan that no test scripted
        // neither adds nor removes a device.
        if (m_pScript->statuses.empty())
            return 1;
        const int nStatus = m_pScript->statuses.front();
        m_pScript->statuses.pop_front();
        return nStatus;
    }
    bool RedirectTcpPort(int nLocalPort, int nDevicePort) override
    {
        // Log takes and frees the mutex by itself, so it has to run before the lock below. A
        // refused port is logged too, which keeps failed attempts visible.
        Log(QString("Redirect %1 %2").arg(nLocalPort).arg(nDevicePort));
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        return m_pScript->refusedPorts.count(nLocalPort) == 0;
    }
    bool RedirectUdpPort(int, int) override { return Log("RedirectUdp"), false; }
    bool RemovePort(int) override { return Log("RemovePort"), true; }
    bool RemoveAll() override { return Log("RemoveAll"), true; }
    const char* GetDeviceName() override { return ""; }
    // The inner block frees the mutex before the object goes. Deleting it drops its share of the
    // script, and if that were the last one, the mutex would be destroyed while still locked.
    void Release() override
    {
        {
            std::lock_guard<std::mutex> lock(m_pScript->mutex);
            m_pScript->bReleased = true;
        }
        delete this;
    }

private:
    // Private, so the bridge can live only on the heap and is destroyed only through Release.
    ~ScriptedBridge() = default;
    void Log(const QString& strCall)
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->calls << strCall;
    }
    std::shared_ptr<BridgeScript> m_pScript;
};

// The result is handed to a discovery's constructor. Each test declares its FakeAdb before the
// discovery, so the fake program outlives the thread that runs it.
MacADBDelegates* FakeBridge(const FakeAdb& fake)
{
    return new MacADBDelegates(fake.ProgramUtf8(), 10000);
}

// Holds loopback ports busy, as other programs would.
class BusyPorts
{
public:
    // The server stays in the vector, so the port is busy until this object is destroyed. Returns
    // false if the port cannot be bound, for example because another program has it.
    bool Hold(int nPort)
    {
        m_vecServers.push_back(std::make_unique<QTcpServer>());
        return m_vecServers.back()->listen(QHostAddress::LocalHost, static_cast<quint16>(nPort));
    }

private:
    std::vector<std::unique_ptr<QTcpServer>> m_vecServers;
};

// In the order of the device ports 5000, 5544, 5545 and 8080: the first local port tried for each
// of them.
const int kFirstPorts[] = {15000, 25544, 35545, 48080};

// The ports the discovery should get must be free on this machine.
bool FirstPortsFree(QString* pstrBusy)
{
    // Stops at the first busy port. The text is written only in that case, so it means something
    // only when the result is false.
    for (int nPort : kFirstPorts)
    {
        if (MacADBDelegates::IsLocalPortTaken(nPort))
        {
            *pstrBusy = QString("port %1 is in use on this machine").arg(nPort);
            return false;
        }
    }
    return true;
}

} // namespace

using ForwardList = QList<int>;   // local ports for 5000, 5544, 5545, 8080; 0 = none

// Qt Test runs the private slots as tests, in the order declared; the slot ending in _data
// supplies the rows for the test of the same name. A failed check returns from the slot, so
// cleanup relies on the destructors of the local objects.
class TestAndroidUsb : public QObject
{
    Q_OBJECT

private slots:
    void noDeviceListsNothing()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::NoDevice());
        // Makes the listing take half a second, so a WaitFirstScan that returned early would show
        // as a shorter time. The limit of 450 ms leaves some room for timer differences.
        fake.SetSleep("devices", 0.5);
        // Started before the discovery is created, because the scan may already be running when
        // the constructor returns.
        QElapsedTimer timer;
        timer.start();
        RecordingDevices devices(FakeBridge(fake));
        devices.WaitFirstScan();
        // The wait covers the whole first scan.
        QVERIFY2(timer.elapsed() >= 450, qPrintable(QString::number(timer.elapsed())));
        // value(0) gives an empty string for an empty list, so a scan that never ran the tool
        // fails the comparison instead of reading past the end.
        QCOMPARE(fake.Calls().value(0), QString("[devices]"));
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.GetCameraName(0), nullptr);
        QCOMPARE(devices.FindCamera(AndroidUsbDevices::kDeviceName), -1);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
        // Zero stands for a device port that has no forward.
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        for (const QString& strCall : fake.Calls())
            QCOMPARE(strCall, QString("[devices]"));   // nothing forwarded, nothing removed
    }

    void garbageFromAdbListsNothing()
    {
        FakeAdb fake;
        // The size is passed because the text holds a zero byte, at which a QByteArray built from
        // the pointer alone would end. One "device" line stands before the list header and the
        // other has spaces where a tab would be; neither may count as a device.
        fake.SetDevices(QByteArray("\x01\xff\tdevice\nList of devices attached\n\xfe\xfa device \x00\n", 48));
        RecordingDevices devices(FakeBridge(fake));
        devices.WaitFirstScan();
        QCOMPARE(devices.GetDeviceCount(), 0);
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
    }

    void attachedDeviceIsForwarded_data()
    {
        QTest::addColumn<QList<int>>("busy");          // loopback ports held by the test
        QTest::addColumn<QString>("refusedByAdb");     // a forward the tool refuses, e.g. "tcp:15000"
        QTest::addColumn<ForwardList>("expected");

        QTest::newRow("all first ports free") << QList<int>{} << QString() << ForwardList{15000, 25544, 35545, 48080};
        // Four candidates are busy, so the fifth, 15004, is taken. The other three device ports
        // are not affected.
        QTest::newRow("15000 to 15003 busy") << QList<int>{15000, 15001, 15002, 15003} << QString()
                                             << ForwardList{15004, 25544, 35545, 48080};
        // The candidates for the command port are 15000 to 15009. With all ten held it gets no
        // forward, but the remaining device ports must still get theirs.
        QTest::newRow("all ten command ports busy")
            << QList<int>{15000, 15001, 15002, 15003, 15004, 15005, 15006, 15007, 15008, 15009} << QString()
            << ForwardList{0, 25544, 35545, 48080};
        // The upper edge of the range: nine candidates are busy and 15009 must still be tried.
        QTest::newRow("only the last command port free")
            << QList<int>{15000, 15001, 15002, 15003, 15004, 15005, 15006, 15007, 15008} << QString()
            << ForwardList{15009, 25544, 35545, 48080};
        QTest::newRow("video port busy") << QList<int>{25544} << QString() << ForwardList{15000, 25545, 35545, 48080};
        // Here the port is free on the machine but the tool fails, so the search has to go on to
        // 15001 after a failed forward as well as after a busy port.
        QTest::newRow("adb refuses 15000") << QList<int>{} << QString("tcp:15000")
                                           << ForwardList{15001, 25544, 35545, 48080};
    }
    void attachedDeviceIsForwarded()
    {
        QFETCH(QList<int>, busy);
        QFETCH(QString, refusedByAdb);
        QFETCH(ForwardList, expected);

        // Checked before the test holds ports itself. A first port used by some other program
        // would shift the expected numbers.
        QString strBusy;
        QVERIFY2(FirstPortsFree(&strBusy), qPrintable(strBusy));
        // The ports must be held before the discovery is created, since its first scan picks the
        // local ports.
        BusyPorts held;
        for (int nPort : busy)
            QVERIFY2(held.Hold(nPort), qPrintable(QString("cannot hold port %1").arg(nPort)));

        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        if (!refusedByAdb.isEmpty())
            fake.SetOutput("forward-" + refusedByAdb, QByteArray(), 1);
        RecordingDevices devices(FakeBridge(fake));
        devices.WaitFirstScan();

        QCOMPARE(devices.GetDeviceCount(), 1);
        const uint16_t arrDevicePorts[] = {5000, 5544, 5545, 8080};
        // A row's 0 is compared like the other values, so a device port without a forward must
        // report exactly 0.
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
        // Leaves out the device ports that expect no forward. In the row with ten busy ports this
        // gives three entries, starting with "[forward][tcp:25544][tcp:5544]".
        QStringList expectedLast;
        for (int i = 0; i < 4; ++i)
            if (expected[i])
                expectedLast << QString("[forward][tcp:%1][tcp:%2]").arg(expected[i]).arg(arrDevicePorts[i]);
        // Busy ports are never handed to the tool; the last forward per device port is the one kept.
        for (const QString& strCall : forwards)
            for (int nPort : busy)
                QVERIFY2(!strCall.contains(QString("tcp:%1]").arg(nPort)), qPrintable(strCall));
        // Tests for presence, not equality, because a refused attempt is among the calls too: when
        // 15000 is refused, both the 15000 and the 15001 forward for port 5000 may be listed.
        for (const QString& strWanted : expectedLast)
            QVERIFY2(forwards.contains(strWanted), qPrintable(strWanted));

        // The 7 has no effect on the opening here; it only shows that the second argument arrives
        // unchanged as nReserved. In the row without a command port the opening is still made,
        // with command port 0 and video port 25544.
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
        devices.WaitFirstScan();
        QCOMPARE(devices.GetDeviceCount(), 1);
        QCOMPARE(QByteArray(devices.GetCameraName(0)), QByteArray("[USB Device]"));
        QCOMPARE(devices.GetCameraName(1), nullptr);
        QCOMPARE(devices.GetCameraName(-1), nullptr);
        // The name has to match in full: one trailing space or a missing bracket gives -1, as do
        // an empty name and a null pointer.
        QCOMPARE(devices.FindCamera("[USB Device]"), 0);
        QCOMPARE(devices.FindCamera("[USB Device] "), -1);
        QCOMPARE(devices.FindCamera("[USB Device"), -1);
        QCOMPARE(devices.FindCamera(""), -1);
        QCOMPARE(devices.FindCamera(nullptr), -1);
        QCOMPARE(devices.CreateCamera(1, 0), nullptr);
        QCOMPARE(devices.CreateCamera(-1, 0), nullptr);
        QVERIFY(devices.m_vecOpens.empty());
        // Index 0 is valid, so the opening is tried and fails. The one record below comes from
        // this call, as the calls with index 1 and -1 were turned down before any opening.
        devices.m_bOpenSucceeds = false;
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);
        QCOMPARE(devices.m_vecOpens.size(), size_t(1));
    }

    // The real camera through the forwarded ports: the test plays the forward.
    void cameraConnectsToForwardedPorts()
    {
        QString strBusy;
        QVERIFY2(FirstPortsFree(&strBusy), qPrintable(strBusy));
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        // The plain class, not RecordingDevices, so that CreateCamera runs the real opening.
        AndroidUsbDevices devices(FakeBridge(fake));
        devices.WaitFirstScan();
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(15000));

        // Nothing behind the command port: the camera cannot open.
        QCOMPARE(devices.CreateCamera(0, 0), nullptr);

        // Listens only after the scan. Had it held 15000 earlier, the discovery would have found
        // the port taken and moved on to 15001.
        QTcpServer commandPeer;
        QVERIFY(commandPeer.listen(QHostAddress::LocalHost, 15000));
        ICamera* pCamera = devices.CreateCamera(0, 0);
        QVERIFY(pCamera);
        QVERIFY(pCamera->IsOpened());
        // Waits up to 3 seconds without needing a running event loop, and shows that the camera
        // reached this server rather than only reporting itself as opened.
        QVERIFY(commandPeer.waitForNewConnection(3000));
        pCamera->Release();
    }

    void cameraWithoutCommandPortUsesVideoPort()
    {
        QString strBusy;
        QVERIFY2(FirstPortsFree(&strBusy), qPrintable(strBusy));
        BusyPorts held;
        // Takes all ten candidates, 15000 to 15009, so that port 5000 ends up with no forward.
        for (int nPort = 15000; nPort < 15010; ++nPort)
            QVERIFY(held.Hold(nPort));
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        AndroidUsbDevices devices(FakeBridge(fake));
        devices.WaitFirstScan();
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
        QCOMPARE(devices.GetLocalPort(5544), uint16_t(25544));

        // Starts after the scan for the same reason as any peer here: 25544 has to be free when
        // the discovery chooses it. The connection below proves that a missing command port does
        // not stop the opening.
        QTcpServer videoPeer;
        QVERIFY(videoPeer.listen(QHostAddress::LocalHost, 25544));
        ICamera* pCamera = devices.CreateCamera(0, 0);
        QVERIFY(pCamera);
        QVERIFY(videoPeer.waitForNewConnection(3000));
        pCamera->Release();
    }

    void changeCallbackCounting()
    {
        // Sets the last reported value to 100 whatever ran before, so the next report of 100 is
        // certain to be a repeat.
        AndroidUsbDevices::OnDeviceChanged(100);
        unsigned int uBase = AndroidUsbDevices::GetChangeCount();
        AndroidUsbDevices::OnDeviceChanged(100);
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase);
        AndroidUsbDevices::OnDeviceChanged(7);
        AndroidUsbDevices::OnDeviceChanged(7);
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase + 1);

        // Only the last value is remembered, not all values seen. After 7, the reports 3, 4 and 3
        // each differ from the one before, which makes three changes.
        uBase = AndroidUsbDevices::GetChangeCount();
        AndroidUsbDevices::OnDeviceChanged(3);
        AndroidUsbDevices::OnDeviceChanged(4);
        AndroidUsbDevices::OnDeviceChanged(3);
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase + 3);

        // Many threads reporting the same new value: one change.
        uBase = AndroidUsbDevices::GetChangeCount();
        // The last value is 3, so of the 16000 reports of 55 only the first is a change. If
        // comparing and storing were not one atomic step, two threads could both see the old value
        // and the count would go up by more than 1.
        std::vector<std::thread> vecThreads;
        for (int i = 0; i < 8; ++i)
            vecThreads.emplace_back([] {
                for (int n = 0; n < 2000; ++n)
                    AndroidUsbDevices::OnDeviceChanged(55);
            });
        // All threads must have finished before the counter is read, or late reports could be
        // missed.
        for (std::thread& t : vecThreads)
            t.join();
        QCOMPARE(AndroidUsbDevices::GetChangeCount(), uBase + 1);
    }

    void rescanFollowsTheBridge()
    {
        auto pScript = std::make_shared<BridgeScript>();
        // Pushed before the discovery exists, because its first scan takes the status; 0 makes the
        // device appear.
        pScript->Push(0);
        RecordingDevices devices(new ScriptedBridge(pScript));
        devices.WaitFirstScan();
        QCOMPARE(devices.GetDeviceCount(), 1);
        // A counter moved by earlier changes in this process gives one rescan at start.
        const int nStartScans = AndroidUsbDevices::GetChangeCount() != 0 ? 2 : 1;
        // Waits until the possible extra scan has asked for its status. Otherwise it could take
        // the one pushed for the first step below and shift all the steps.
        QTRY_COMPARE(pScript->Count("AppInitialize"), nStartScans);
        // Entry 0 is "Load", so the first status request is entry 1.
        QCOMPARE(pScript->Calls().value(1), QString("AppInitialize 0 0"));
        // Limited to five entries, since the extra scan may already have logged another
        // "AppInitialize" after them.
        QCOMPARE(pScript->Calls().mid(2, 5),
                 (QStringList{"RemoveAll", "Redirect 15000 5000", "Redirect 25544 5544", "Redirect 35545 5545",
                              "Redirect 48080 8080"}));
        QCOMPARE(devices.GetLocalPort(5544), uint16_t(25544));

        struct Step
        {
            int nStatus;
            int nCount;   // device count after the rescan
        };
        // Taken together, 0 means a device is there, a negative status means it is gone, and a
        // positive one keeps the current state. Forwards are set or removed only when the device
        // count changes.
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
        // Raised before each report, giving 1001 to 1007. A value equal to the last one would not
        // count as a change and would start no rescan.
        int nValue = 1000;
        for (const Step& step : arrSteps)
        {
            // Clearing and pushing must both come before Notify. The rescan may start at once, and
            // would then log into the old list or find no status.
            pScript->ClearCalls();
            pScript->Push(step.nStatus);
            pScript->Notify(++nValue);
            QTRY_COMPARE(pScript->Count("AppInitialize"), 1);
            // Polled separately because AppInitialize is logged before the discovery acts on its
            // result. Where the count does not change this passes at once, and the wait below
            // gives the scan time to finish.
            QTRY_COMPARE(devices.GetDeviceCount(), step.nCount);
            QTest::qWait(150);   // room for anything wrongly done after the scan
            const QStringList calls = pScript->Calls();
            const QString strWhat = QString("status %1: %2").arg(step.nStatus).arg(calls.join(", "));
            // Reached by the steps -4 and -5 that follow a listed device. The second -4 starts
            // from a count of 0, so it goes to the last branch, where a further "RemoveAll" would
            // fail the test.
            if (nPrevCount == 1 && step.nCount == 0)
            {
                QVERIFY2(calls == (QStringList{"AppInitialize 0 0", "RemoveAll"}), qPrintable(strWhat));
                QCOMPARE(devices.GetLocalPort(5000), uint16_t(0));
                QCOMPARE(devices.GetCameraName(0), nullptr);
                QCOMPARE(devices.CreateCamera(0, 0), nullptr);
            }
            else if (nPrevCount == 0 && step.nCount == 1)
            {
                QVERIFY2(calls == (QStringList{"AppInitialize 0 0", "RemoveAll", "Redirect 15000 5000",
                                               "Redirect 25544 5544", "Redirect 35545 5545", "Redirect 48080 8080"}),
                         qPrintable(strWhat));
                QCOMPARE(devices.GetLocalPort(5000), uint16_t(15000));
            }
            else
            {
                // No change of state, so asking for the status is the only call allowed.
                QVERIFY2(calls == QStringList{"AppInitialize 0 0"}, qPrintable(strWhat));
            }
            nPrevCount = step.nCount;
        }
    }

    void bridgeThatDoesNotLoad()
    {
        auto pScript = std::make_shared<BridgeScript>();
        pScript->bLoads = false;
        // This status would list a device if it were asked for, so the empty list shows that a
        // failed load ends the scan.
        pScript->Push(0);
        {
            QElapsedTimer timer;
            timer.start();
            RecordingDevices devices(new ScriptedBridge(pScript));
            devices.WaitFirstScan();
            // A failed load must still end the wait for the first scan, and quickly.
            QVERIFY(timer.elapsed() < 1000);
            QCOMPARE(devices.GetDeviceCount(), 0);
            QCOMPARE(devices.CreateCamera(0, 0), nullptr);
            QTest::qWait(150);
            QCOMPARE(pScript->Calls(), QStringList{"Load"});
        }
        // Read after the inner block has destroyed the discovery: the bridge is released even when
        // it could not be loaded.
        QVERIFY(pScript->bReleased);

        // With no bridge at all, WaitFirstScan must return as well instead of waiting for a scan
        // that cannot happen.
        RecordingDevices noBridge(nullptr);
        noBridge.WaitFirstScan();
        QCOMPARE(noBridge.GetDeviceCount(), 0);
    }

    void destructionWaitsForRunningCommand()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetSleep("devices", 0.5);
        QElapsedTimer timer;
        timer.start();
        {
            RecordingDevices devices(FakeBridge(fake));
            // 100 ms falls well inside the half second the command takes, so the end of this block
            // destroys the discovery while the tool is running.
            QTest::qWait(100);   // the first scan is inside "adb devices" now
        }
        // Less than 450 ms would mean that the destructor did not wait for the command to end.
        QVERIFY(timer.elapsed() >= 450);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // The thread was joined: nothing runs the tool any more.
        const int nCalls = fake.Calls().size();
        // Gives a thread that was still alive time to run the tool again, which would raise the
        // number of calls.
        QTest::qWait(300);
        QCOMPARE(fake.Calls().size(), nCalls);
    }

#if defined(PAVILUX_MAC)
    void networkCamera()
    {
        // No status is pushed, so the scan gets 1 and lists no device: a network camera does not
        // depend on one.
        auto pScript = std::make_shared<BridgeScript>();
        RecordingDevices devices(new ScriptedBridge(pScript));
        devices.WaitFirstScan();
        // CreateNetworkCamera takes no address, so these globals have to be set before the call.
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

        // The real camera: nothing listens on the command port, so no camera.
        AndroidUsbDevices real(new ScriptedBridge(pScript));
        // Port 0 lets the system choose a free port. Its number is read while the server is
        // listening, and closing the server then leaves a port where nothing answers.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        g_strNetworkCameraIP = "127.0.0.1";
        g_uCommandPort = probe.serverPort();
        probe.close();
        QCOMPARE(real.CreateNetworkCamera(0), nullptr);
        // The globals last for the whole process, so they are reset here to keep these values out
        // of later tests.
        g_strNetworkCameraIP.clear();
        g_uCommandPort = g_uVideoPort = 0;
    }
#endif
};

// Uses a QCoreApplication, so the tests run without a display. The moc include that follows is
// needed because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestAndroidUsb)
#include "tst_androidusb.moc"
