// The Windows build's adb bridge: the library loading layer, the bridge bound
// to libraries the test builds (all six functions, one missing, none there),
// the discovery on top of it, and the bridge library delivered beside the
// program (libCordlink.so) against a stand-in adb tool.

#include "Camera/AndroidUsbDevices.h"
#include "Camera/WIN32ADBDelegates.h"
#include "Camera/Win32DeviceMgr.h"
#include "FakeAdb.h"
#include "ForwardPorts.h"
#include "ScopedEnv.h"
#include "doubles/FakeVideoInput.h"
#include "doubles/FakeWinLibrary.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <vector>

using namespace Win32;

namespace
{
std::mutex g_callbackMutex;
std::vector<int> g_vecCallbackValues;

void RecordChange(int nValue)
{
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    g_vecCallbackValues.push_back(nValue);
}

std::vector<int> CallbackValues()
{
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    return g_vecCallbackValues;
}

void ClearCallbackValues()
{
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    g_vecCallbackValues.clear();
}

QString TestBridgeDir(const char* pVariant)
{
    return QCoreApplication::applicationDirPath() + "/wincam-bridge-" + pVariant;
}

std::string PretendExecutable(const QString& strDir)
{
    return (strDir + "/pavilux-win").toStdString();
}

int FreeLocalPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return server.serverPort();
}

int Dummy(int)
{
    return 1;
}

// The usual first local ports for a scope (a bridge that forwards no real port).
class UsualPorts
{
public:
    UsualPorts() : m_nOffset(forwardports::First(5000) - 15000) { AndroidUsbDevices::SetLocalPortOffset(0); }
    ~UsualPorts() { AndroidUsbDevices::SetLocalPortOffset(m_nOffset); }

private:
    int m_nOffset;
};
} // namespace

class TestWin32Adb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The bridge library forwards real local ports: a free region of them.
        QVERIFY2(forwardports::UseFreeRegion(), "no free region of local ports");
    }

    void moduleFileName()
    {
        DlLibraryLoader loader("/opt/app/bin/pavilux-win");
        ScopedLibraryLoader scoped(&loader);
        WCHAR szPath[MAX_PATH];
        QCOMPARE(GetModuleFileNameW(nullptr, szPath, MAX_PATH), DWORD(24));
        QCOMPARE(std::u16string(szPath), std::u16string(u"/opt/app/bin/pavilux-win"));
        // Too small: cut, terminated, and the size returned.
        WCHAR szShort[8];
        QCOMPARE(GetModuleFileNameW(nullptr, szShort, 8), DWORD(8));
        QCOMPARE(std::u16string(szShort), std::u16string(u"/opt/ap"));
        QCOMPARE(GetModuleFileNameW(nullptr, szShort, 0), DWORD(0));
    }

    void systemLoader()
    {
        // The running executable, and the dynamic loader's answers.
        WCHAR szPath[MAX_PATH];
        const DWORD nLength = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
        QVERIFY(nLength > 0 && nLength < MAX_PATH);
        QCOMPARE(QString::fromUtf16(szPath, static_cast<int>(nLength)), QCoreApplication::applicationFilePath());

        QVERIFY(!LoadLibraryW(u"/nonexistent/libCordlink.so"));
        QVERIFY(!LoadLibraryW(u""));
        QVERIFY(!LoadLibraryW(nullptr));
        const std::u16string strFull = Utf16FromPath((TestBridgeDir("full") + "/libCordlink.so").toStdString());
        HMODULE hModule = LoadLibraryW(strFull.c_str());
        QVERIFY(hModule);
        QVERIFY(GetProcAddress(hModule, "RemoveAll"));
        QVERIFY(!GetProcAddress(hModule, "NoSuchFunction"));
        QVERIFY(!GetProcAddress(hModule, nullptr));
        QCOMPARE(FreeLibrary(hModule), 1);
        QCOMPARE(FreeLibrary(nullptr), 0);
    }

    void bridgeWithAllFunctions()
    {
        DlLibraryLoader loader(PretendExecutable(TestBridgeDir("full")));
        ScopedLibraryLoader scoped(&loader);
        WIN32ADBDelegates* pBridge = new WIN32ADBDelegates;
        QVERIFY(!pBridge->IsLoaded());
        QVERIFY(pBridge->Load());
        QVERIFY(pBridge->IsLoaded());
        QVERIFY(pBridge->Load());  // already loaded

        ClearCallbackValues();
        QCOMPARE(pBridge->AppInitialize(&RecordChange, 3, true), -4);
        QCOMPARE(pBridge->AppInitialize(&RecordChange, 0, false), 0);
        QCOMPARE(CallbackValues(), (std::vector<int>{31, 0}));  // arguments arrived unchanged

        QVERIFY(pBridge->RedirectTcpPort(15000, 5000));  // the library's 7 is success
        QVERIFY(!pBridge->RedirectTcpPort(15001, 5000));
        QVERIFY(pBridge->RedirectUdpPort(6000, 6000));   // and so is -1
        QVERIFY(!pBridge->RedirectUdpPort(6000, 6001));
        QVERIFY(pBridge->RemovePort(15001));
        QVERIFY(!pBridge->RemovePort(15000));
        QVERIFY(pBridge->RemoveAll());
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray("Fake Phone\n"));
        QVERIFY(QByteArray(pBridge->ListDevices()).contains("model:Fake_Phone"));
        QCOMPARE(QByteArray(pBridge->ListForwards()), QByteArray("\n"));
        QVERIFY(pBridge->RedirectDeviceTcpPort("FAKE1", 15000, 5000));   // the serial arrived
        QVERIFY(!pBridge->RedirectDeviceTcpPort("OTHER", 15000, 5000));
        QVERIFY(!pBridge->RedirectDeviceTcpPort(nullptr, 15000, 5000));
        QVERIFY(pBridge->RemoveDevicePort("FAKE1", 15001));
        QVERIFY(!pBridge->RemoveDevicePort("FAKE1", 15000));

        pBridge->Unload();
        QVERIFY(!pBridge->IsLoaded());
        // Unloaded: answers without a library behind them.
        QCOMPARE(pBridge->AppInitialize(&RecordChange, 0, false), 1);
        QVERIFY(!pBridge->RedirectTcpPort(15000, 5000));
        QVERIFY(!pBridge->RemoveAll());
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray());
        QCOMPARE(pBridge->ListDevices(), nullptr);
        QVERIFY(!pBridge->RedirectDeviceTcpPort("FAKE1", 15000, 5000));
        QVERIFY(pBridge->Load());  // and loads again
        pBridge->Release();
    }

    void bridgeFailsToLoad_data()
    {
        QTest::addColumn<QString>("strExecutableDir");
        QTest::newRow("no library") << QString();  // an empty folder
        QTest::newRow("a function missing") << TestBridgeDir("partial");
    }
    void bridgeFailsToLoad()
    {
        QFETCH(QString, strExecutableDir);
        QTemporaryDir emptyDir;
        DlLibraryLoader loader(PretendExecutable(strExecutableDir.isEmpty() ? emptyDir.path() : strExecutableDir));
        ScopedLibraryLoader scoped(&loader);
        WIN32ADBDelegates* pBridge = new WIN32ADBDelegates;
        QVERIFY(!pBridge->Load());
        QVERIFY(!pBridge->IsLoaded());
        QCOMPARE(pBridge->AppInitialize(&RecordChange, 0, false), 1);
        pBridge->Release();

        // The discovery starts nothing and does not wait.
        AndroidUsbDevices devices(new WIN32ADBDelegates);
        QElapsedTimer timer;
        timer.start();
        devices.WaitFirstScan();
        QVERIFY(timer.elapsed() < 100);
        QCOMPARE(devices.GetDeviceCount(), 0);
    }

    void moduleFreedAfterFailedLoad()
    {
        FakeLibraryLoader loader("/app/pavilux-win");
        // Everything but GetDeviceName, the last one looked up.
        loader.AddLibrary("/app/libCordlink.so", {{"AppInitialize", reinterpret_cast<void*>(&Dummy)},
                                                  {"RedirectTcpPort", reinterpret_cast<void*>(&Dummy)},
                                                  {"RedirectUdpPort", reinterpret_cast<void*>(&Dummy)},
                                                  {"RemovePort", reinterpret_cast<void*>(&Dummy)},
                                                  {"RemoveAll", reinterpret_cast<void*>(&Dummy)}});
        ScopedLibraryLoader scoped(&loader);
        WIN32ADBDelegates* pBridge = new WIN32ADBDelegates;
        QVERIFY(!pBridge->Load());
        QVERIFY(!pBridge->Load());  // tried again, the earlier module freed first
        QCOMPARE(loader.LoadedCount(), 1);
        pBridge->Release();
        QCOMPARE(loader.LoadedCount(), 0);
        QCOMPARE(loader.OpenedPaths().size(), size_t(2));
    }

    void executablePathRefused_data()
    {
        QTest::addColumn<QString>("strExecutable");
        QTest::newRow("no folder") << QString("pavilux-win");
        QTest::newRow("no path") << QString();
        QTest::newRow("longer than the buffer") << "/" + QString(300, 'd') + "/pavilux-win";
    }
    void executablePathRefused()
    {
        QFETCH(QString, strExecutable);
        FakeLibraryLoader loader(strExecutable.toStdString());
        loader.AddLibrary("libCordlink.so", {});
        ScopedLibraryLoader scoped(&loader);
        WIN32ADBDelegates* pBridge = new WIN32ADBDelegates;
        QVERIFY(!pBridge->Load());
        QVERIFY(loader.OpenedPaths().empty());  // no library from a guessed folder
        pBridge->Release();
    }

    void discoveryThroughTheBridge()
    {
        UsualPorts usual;   // the test library answers for 15000 only
        DlLibraryLoader loader(PretendExecutable(TestBridgeDir("full")));
        ScopedLibraryLoader scoped(&loader);
        AndroidUsbDevices devices(new WIN32ADBDelegates);
        devices.WaitFirstScan();
        QCOMPARE(devices.GetDeviceCount(), 1);
        QCOMPARE(devices.GetCameraName(0), "Fake Phone");
        QCOMPARE(devices.GetSerial(0), std::string("FAKE1"));
        QCOMPARE(devices.GetLocalPort(5000), uint16_t(15000));
        QCOMPARE(devices.GetLocalPort(5544), uint16_t(0));  // the test library forwards 5000 only
    }

    void deliveredLibraryAgainstAdb()
    {
        const QString strBin = qEnvironmentVariable("PAVILUX_BIN_DIR");
        QVERIFY(QFile::exists(strBin + "/libCordlink.so"));
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetOutput("shell", "Pixel 7\n");
        ScopedEnv adb("PAVILUX_ADB", fake.ProgramUtf8().c_str());

        DlLibraryLoader loader(PretendExecutable(strBin));
        ScopedLibraryLoader scoped(&loader);
        WIN32ADBDelegates* pBridge = new WIN32ADBDelegates;
        QVERIFY(pBridge->Load());
        ClearCallbackValues();
        QCOMPARE(pBridge->AppInitialize(&RecordChange, 0, false), 0);

        const int nPort = FreeLocalPort();
        QVERIFY(pBridge->RedirectTcpPort(nPort, 5000));
        QVERIFY(fake.Calls().contains(QString("[forward][tcp:%1][tcp:5000]").arg(nPort)));
        QVERIFY(!pBridge->RedirectUdpPort(nPort, 5000));
        // A port something listens on is not forwarded.
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        QVERIFY(!pBridge->RedirectTcpPort(busy.serverPort(), 5000));
        QVERIFY(pBridge->RemovePort(nPort));
        QVERIFY(pBridge->RemoveAll());
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray("Pixel 7\n"));
        // Forwards for one device of several, and the lists.
        QVERIFY(pBridge->RedirectDeviceTcpPort("R58M", nPort, 5544));
        QVERIFY(fake.Calls().contains(QString("[-s][R58M][forward][tcp:%1][tcp:5544]").arg(nPort)));
        QVERIFY(pBridge->RemoveDevicePort("R58M", nPort));
        QVERIFY(fake.Calls().contains(QString("[-s][R58M][forward][--remove][tcp:%1]").arg(nPort)));
        fake.SetOutput("list", "R58M tcp:15000 tcp:5000\n\n");
        QCOMPARE(QByteArray(pBridge->ListForwards()), QByteArray("R58M tcp:15000 tcp:5000\n\n"));
        QCOMPARE(QByteArray(pBridge->ListDevices()), FakeAdb::AttachedDevice());
        fake.SetOutput("remove-all", "error: something\n");
        QVERIFY(!pBridge->RemoveAll());

        // The library reports what it finds first, then each change:
        // unplugged, offline, plugged again.
        QTRY_COMPARE_WITH_TIMEOUT(CallbackValues(), std::vector<int>{0}, 5000);
        fake.SetDevices(FakeAdb::NoDevice());
        QTRY_COMPARE_WITH_TIMEOUT(CallbackValues(), (std::vector<int>{0, -4}), 5000);
        fake.SetDevices("List of devices attached\nSERIAL\toffline\n");
        QTRY_COMPARE_WITH_TIMEOUT(CallbackValues(), (std::vector<int>{0, -4, -5}), 5000);
        QCOMPARE(pBridge->AppInitialize(&RecordChange, 0, false), -5);
        fake.SetDevices(FakeAdb::AttachedDevice());
        QTRY_COMPARE_WITH_TIMEOUT(CallbackValues(), (std::vector<int>{0, -4, -5, 0}), 5000);

        // Freed: the library's watcher is gone with it.
        pBridge->Release();
        fake.SetDevices(FakeAdb::NoDevice());
        QTest::qWait(2500);
        QCOMPARE(CallbackValues(), (std::vector<int>{0, -4, -5, 0}));
    }

    void deviceManagerWithDeliveredLibrary()
    {
        // The whole start-up path: the manager's own discovery loads the
        // library from beside the executable and lists the device.
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        ScopedEnv adb("PAVILUX_ADB", fake.ProgramUtf8().c_str());
        DlLibraryLoader loader(PretendExecutable(qEnvironmentVariable("PAVILUX_BIN_DIR")));
        ScopedLibraryLoader scoped(&loader);
        ScopedVideoInputs inputs({std::make_shared<FakeVideoInput>(u"Desk Camera")});
        Win32DeviceMgr* pMgr = new Win32DeviceMgr;
        // Start-up waits only so long; on a busy machine the scan may end later.
        QTRY_COMPARE_WITH_TIMEOUT(pMgr->GetDeviceCount(), 2, 30000);
        QCOMPARE(pMgr->GetCameraName(0), "Desk Camera");
        QCOMPARE(pMgr->FindCamera("[USB Device]"), 1);
        QVERIFY(fake.Calls().contains(
            QString("[-s][0123456789ABCDEF][forward][tcp:%1][tcp:5000]").arg(forwardports::First(5000))));
        QVERIFY(fake.Calls().contains(
            QString("[-s][0123456789ABCDEF][forward][tcp:%1][tcp:5544]").arg(forwardports::First(5544))));
        delete pMgr;
    }

    void deviceAttachedAfterStart()
    {
        // Started without a device; plugged in, pulled out: the list follows.
        FakeAdb fake;
        fake.SetDevices(FakeAdb::NoDevice());
        ScopedEnv adb("PAVILUX_ADB", fake.ProgramUtf8().c_str());
        DlLibraryLoader loader(PretendExecutable(qEnvironmentVariable("PAVILUX_BIN_DIR")));
        ScopedLibraryLoader scoped(&loader);
        ScopedVideoInputs inputs({});
        Win32DeviceMgr* pMgr = new Win32DeviceMgr;
        QCOMPARE(pMgr->GetDeviceCount(), 0);
        QTest::qWait(1500);  // the library's first report has come and changed nothing
        QCOMPARE(pMgr->GetDeviceCount(), 0);
        fake.SetDevices(FakeAdb::AttachedDevice());
        QTRY_COMPARE_WITH_TIMEOUT(pMgr->GetDeviceCount(), 1, 8000);
        QCOMPARE(pMgr->GetCameraName(0), "[USB Device]");
        fake.SetDevices(FakeAdb::NoDevice());
        QTRY_COMPARE_WITH_TIMEOUT(pMgr->GetDeviceCount(), 0, 8000);
        delete pMgr;
    }

    // Forwarding that failed is tried again at the next scan, though the
    // library reports no change (the device stays attached throughout).
    void failedForwardingIsRetried()
    {
        FakeAdb fake;
        fake.AddDevice("R58M20", "Pixel_7");
        fake.SetOutput("forward", QByteArray(), 1);   // adb refuses at first
        ScopedEnv adb("PAVILUX_ADB", fake.ProgramUtf8().c_str());
        DlLibraryLoader loader(PretendExecutable(qEnvironmentVariable("PAVILUX_BIN_DIR")));
        ScopedLibraryLoader scoped(&loader);
        ScopedVideoInputs inputs({});
        Win32DeviceMgr* pMgr = new Win32DeviceMgr;
        QTRY_VERIFY_WITH_TIMEOUT(!fake.Calls().filter("[forward][tcp:").isEmpty(), 10000);
        QTest::qWait(2500);
        QCOMPARE(pMgr->GetDeviceCount(), 0);
        // Each scan tries once; the watcher's listings are reused, so about one adb run a second.
        const QStringList calls = fake.Calls();
        QVERIFY2(calls.filter("[forward][tcp:").size() <= calls.filter("[devices]").size() + 1,
                 qPrintable(calls.join(", ")));
        fake.ClearOutput("forward");
        QTRY_COMPARE_WITH_TIMEOUT(pMgr->GetDeviceCount(), 1, 20000);
        QCOMPARE(pMgr->GetCameraName(0), "Pixel 7");
        QCOMPARE(fake.Forwards().size(), 4);
        delete pMgr;
    }

    // A forward that hung once and was ended: the next scans forward again.
    // The watcher's listings must not stand in for the listing that tells
    // the caller's bridge adb answers again.
    void forwardingResumesAfterAHungForward()
    {
        FakeAdb fake;
        fake.AddDevice("R58M20", "Pixel_7");
        fake.SetSleep("forward", 60);
        ScopedEnv adb("PAVILUX_ADB", fake.ProgramUtf8().c_str());
        DlLibraryLoader loader(PretendExecutable(qEnvironmentVariable("PAVILUX_BIN_DIR")));
        ScopedLibraryLoader scoped(&loader);
        ScopedVideoInputs inputs({});
        Win32DeviceMgr* pMgr = new Win32DeviceMgr;
        QTRY_VERIFY_WITH_TIMEOUT(fake.RunningCount() > 0 && !fake.Calls().filter("[forward][tcp:").isEmpty(), 10000);
        fake.ClearOutput("forward");
        // The hung forward ends at its 5 s limit; then the phone is listed.
        QTRY_COMPARE_WITH_TIMEOUT(pMgr->GetDeviceCount(), 1, 20000);
        QCOMPARE(pMgr->GetCameraName(0), "Pixel 7");
        QCOMPARE(fake.Forwards().size(), 4);
        delete pMgr;
    }

    void unloadingEndsTheWatchersHungQuery()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        ScopedEnv adb("PAVILUX_ADB", fake.ProgramUtf8().c_str());
        DlLibraryLoader loader(PretendExecutable(qEnvironmentVariable("PAVILUX_BIN_DIR")));
        ScopedLibraryLoader scoped(&loader);
        WIN32ADBDelegates* pBridge = new WIN32ADBDelegates;
        QVERIFY(pBridge->Load());
        QCOMPARE(pBridge->AppInitialize(&RecordChange, 0, false), 0);
        // The watcher's next question hangs; the library's own limit for it is 3 s.
        fake.SetSleep("devices", 60);
        QTRY_VERIFY_WITH_TIMEOUT(fake.RunningCount() > 0, 5000);
        QTest::qWait(200);
        QElapsedTimer timer;
        timer.start();
        pBridge->Release();
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(fake.RunningCount(), 0);
    }

    // Leaves the library loaded (a scan thread keeps it): the last test here.
    void shutdownDoesNotWaitForAHungCommand()
    {
        UsualPorts usual;
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetSleep("forward", 60);
        ScopedEnv adb("PAVILUX_ADB", fake.ProgramUtf8().c_str());
        DlLibraryLoader loader(PretendExecutable(qEnvironmentVariable("PAVILUX_BIN_DIR")));
        ScopedLibraryLoader scoped(&loader);
        auto* pDevices = new AndroidUsbDevices(new WIN32ADBDelegates);
        QTRY_VERIFY_WITH_TIMEOUT(!fake.Calls().filter("[forward][tcp:").isEmpty(), 10000);
        // Well into the command: its 5 s limit is far off.
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        delete pDevices;
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        // The command left behind still ends at its limit; nothing follows it.
        QTRY_COMPARE_WITH_TIMEOUT(fake.RunningCount(), 0, 10000);
        QTest::qWait(300);
        QCOMPARE(fake.Calls().filter("[forward][tcp:").size(), 1);
    }

    void programExitsWithAHungAdb()
    {
        // The whole program: it ends with its exit code while a bridge
        // command hangs, and no adb run outlives it.
        const QString strBin = qEnvironmentVariable("PAVILUX_BIN_DIR");
        QTemporaryDir home;
        for (const char* pName : {"pavilux-win", "libCordlink.so"})
        {
            QVERIFY(QFile::copy(strBin + "/" + pName, home.filePath(pName)));
            QFile::setPermissions(home.filePath(pName), QFile::permissions(home.filePath(pName)) | QFile::ExeOwner);
        }
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetSleep("forward", 60);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        env.insert("PAVILUX_ADB", fake.Program());
        process.setProcessEnvironment(env);
        process.start(home.filePath("pavilux-win"), {"--quit-after", "200"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!fake.Calls().filter("[forward][tcp:").isEmpty());
        QCOMPARE(fake.RunningCount(), 0);
    }
};

QTEST_MAIN(TestWin32Adb)
#include "tst_win32adb.moc"
