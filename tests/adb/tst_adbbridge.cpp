#include "Camera/MacADBDelegates.h"
#include "FakeAdb.h"
#include "ScopedEnv.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace
{

struct BridgeDeleter
{
    void operator()(MacADBDelegates* pBridge) const { pBridge->Release(); }
};
using BridgePtr = std::unique_ptr<MacADBDelegates, BridgeDeleter>;

BridgePtr MakeBridge(const FakeAdb& fake, int nTimeoutMs = MacADBDelegates::kDefaultTimeoutMs)
{
    BridgePtr pBridge(new MacADBDelegates(fake.ProgramUtf8(), nTimeoutMs));
    if (!pBridge->Load())
        qFatal("Load failed");
    return pBridge;
}

// A loopback port nobody listens on right now.
int FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return server.serverPort();
}

} // namespace

class TestAdbBridge : public QObject
{
    Q_OBJECT

private slots:
    void appInitializeReadsDeviceList_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("expected");

        QTest::newRow("device") << FakeAdb::AttachedDevice() << 0 << 0;
        QTest::newRow("offline") << QByteArray("List of devices attached\n0123456789ABCDEF\toffline\n") << 0 << -1;
        QTest::newRow("header only") << FakeAdb::NoDevice() << 0 << 1;
        QTest::newRow("no output") << QByteArray() << 0 << 1;
        QTest::newRow("unauthorized then device")
            << QByteArray("List of devices attached\nA\tunauthorized\nB\tdevice\n") << 0 << 0;
        QTest::newRow("offline decides before device")
            << QByteArray("List of devices attached\nA\toffline\nB\tdevice\n") << 0 << -1;
        QTest::newRow("device line before header")
            << QByteArray("0123456789ABCDEF\tdevice\nList of devices attached\n\n") << 0 << 1;
        QTest::newRow("daemon start lines first")
            << QByteArray("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
                          "List of devices attached\nemulator-5554\tdevice\n") << 0 << 0;
        QTest::newRow("long listing")
            << QByteArray("List of devices attached\nR58M\tdevice usb:1-1 product:a51 model:SM_A515F "
                          "device:a51 transport_id:2\n") << 0 << 0;
        QTest::newRow("crlf lines") << QByteArray("List of devices attached\r\nXYZ\tdevice\r\n\r\n") << 0 << 0;
        QTest::newRow("no line end at all") << QByteArray("List of devices attached\nXYZ\tdevice") << 0 << 0;
        // Mentions of "device" that are not a device in state "device".
        QTest::newRow("no permissions")
            << QByteArray("List of devices attached\n0123\tno permissions (user in plugdev group; are your udev "
                          "rules wrong?); see [http://developer.android.com/tools/device.html]\n") << 0 << 1;
        QTest::newRow("text without tab")
            << QByteArray("List of devices attached\nno devices/emulators found\n") << 0 << 1;
        QTest::newRow("empty serial") << QByteArray("List of devices attached\n\tdevice\n") << 0 << 1;
        QTest::newRow("state prefix only") << QByteArray("List of devices attached\nA\tdevices\n") << 0 << 1;
        // A tool that fails is not believed, whatever it printed.
        QTest::newRow("failed tool") << FakeAdb::AttachedDevice() << 1 << 1;
    }
    void appInitializeReadsDeviceList()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(int, expected);
        FakeAdb fake;
        fake.SetOutput("devices", output, exitCode);
        BridgePtr pBridge = MakeBridge(fake);
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), expected);
        QCOMPARE(fake.Calls(), QStringList{"[devices]"});
    }

    void garbageOutputMeansNoDevice()
    {
        FakeAdb fake;
        BridgePtr pBridge = MakeBridge(fake);
        QRandomGenerator random(20261215);
        for (int nRound = 0; nRound < 20; ++nRound)
        {
            QByteArray garbage(1 + random.bounded(8192), '\0');
            for (char& ch : garbage)
                ch = static_cast<char>(random.bounded(256));
            if (nRound % 2)
                garbage.prepend("List of devices attached\n");   // a real header, junk after it
            fake.SetDevices(garbage);
            QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        }
        // More output than adb ever prints, with a device in it: refused.
        QByteArray flood = "List of devices attached\nXYZ\tdevice\n";
        flood.append(QByteArray(int(MacADBDelegates::kMaxOutput), 'x'));
        fake.SetDevices(flood);
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        // NUL bytes inside lines do not cut the list short or confuse it.
        fake.SetDevices(QByteArray("List of devices attached\nA\0B\tunauthorized\nC\tdevice\n", 51));
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 0);
    }

    void hungToolIsEnded()
    {
        FakeAdb fake;
        fake.SetOutput("devices", FakeAdb::AttachedDevice());
        fake.SetSleep("devices", 30);
        fake.SetSleep("remove-all", 30);
        BridgePtr pBridge = MakeBridge(fake, 500);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        QVERIFY(!pBridge->RemoveAll());
        // Output written and closed, but the tool does not exit.
        fake.SetOutput("forward", QByteArray());
        fake.SetLateExit("forward", 30);
        QVERIFY(!pBridge->RedirectTcpPort(FreePort(), 5000));
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
    }

    void toolThatLeavesAChildRunningIsDone()
    {
        // Like adb starting its server: the tool exits, a child keeps the output open.
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetBackground("devices", 10);
        BridgePtr pBridge = MakeBridge(fake, 10000);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 0);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    void redirectTcpPort_data()
    {
        QTest::addColumn<QString>("busy");   // "", "loopback", "any"
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("runsForward");
        QTest::addColumn<bool>("expected");

        QTest::newRow("free, silent") << "" << QByteArray() << 0 << true << true;
        QTest::newRow("free, tool complains") << "" << QByteArray("error: no devices\n") << 0 << true << false;
        QTest::newRow("free, tool fails quietly") << "" << QByteArray() << 1 << true << false;
        QTest::newRow("listener on loopback") << "loopback" << QByteArray() << 0 << false << false;
        QTest::newRow("listener on any address") << "any" << QByteArray() << 0 << false << false;
    }
    void redirectTcpPort()
    {
        QFETCH(QString, busy);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(bool, runsForward);
        QFETCH(bool, expected);

        FakeAdb fake;
        fake.SetOutput("forward", output, exitCode);
        const int nPort = FreePort();
        QTcpServer listener;
        if (!busy.isEmpty())
            QVERIFY(listener.listen(busy == "any" ? QHostAddress::AnyIPv4 : QHostAddress::LocalHost, nPort));
        QCOMPARE(MacADBDelegates::IsLocalPortTaken(nPort), !busy.isEmpty());

        BridgePtr pBridge = MakeBridge(fake);
        QCOMPARE(pBridge->RedirectTcpPort(nPort, 5000), expected);
        const QStringList expectedCalls = runsForward
            ? QStringList{QString("[forward][tcp:%1][tcp:5000]").arg(nPort)} : QStringList{};
        QCOMPARE(fake.Calls(), expectedCalls);
    }

    void portIsFreeAgainAfterListenerCloses()
    {
        const int nPort = FreePort();
        {
            QTcpServer listener;
            QVERIFY(listener.listen(QHostAddress::LocalHost, nPort));
            // A connection through it, so that closing leaves sockets behind.
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, nPort);
            QVERIFY(client.waitForConnected(2000));
            QVERIFY(listener.waitForNewConnection(2000));
            delete listener.nextPendingConnection();
            QVERIFY(MacADBDelegates::IsLocalPortTaken(nPort));
        }
        QVERIFY(!MacADBDelegates::IsLocalPortTaken(nPort));
        QVERIFY(MacADBDelegates::IsLocalPortTaken(0));
        QVERIFY(MacADBDelegates::IsLocalPortTaken(65536));
    }

    void removalsAndOtherCommands()
    {
        FakeAdb fake;
        BridgePtr pBridge = MakeBridge(fake);
        QVERIFY(pBridge->RemovePort(15000));
        QVERIFY(pBridge->RemoveAll());
        QVERIFY(!pBridge->RedirectUdpPort(15000, 5000));
        QCOMPARE(fake.Calls(), (QStringList{"[forward][--remove][tcp:15000]", "[forward][--remove-all]"}));

        fake.SetOutput("remove", "error: listener 'tcp:15000' not found\n");
        fake.SetOutput("remove-all", QByteArray(), 1);
        QVERIFY(!pBridge->RemovePort(15000));
        QVERIFY(!pBridge->RemoveAll());
    }

    void deviceName()
    {
        FakeAdb fake;
        fake.SetOutput("shell", "Pixel 7\n");
        BridgePtr pBridge = MakeBridge(fake);
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray("Pixel 7\n"));
        QCOMPARE(fake.Calls(), QStringList{"[shell][getprop][persist.sys.device_name]"});
        fake.SetOutput("shell", QByteArray("ab\0cd\n", 6));
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray("ab"));
        fake.SetOutput("shell", "Pixel 7\n", 1);
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray());
    }

    void nothingRunsWithoutLoad()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetOutput("shell", "Pixel 7\n");
        MacADBDelegates* pBridge = new MacADBDelegates(fake.ProgramUtf8());
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        QVERIFY(!pBridge->RedirectTcpPort(FreePort(), 5000));
        QVERIFY(!pBridge->RemovePort(15000));
        QVERIFY(!pBridge->RemoveAll());
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray());
        QVERIFY(pBridge->Load());
        pBridge->Unload();
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        QCOMPARE(fake.Calls(), QStringList{});
        pBridge->Release();
    }

    void toolThatCannotStartFails()
    {
        FakeAdb fake;
        BridgePtr pBridge(new MacADBDelegates((fake.Dir() + "/missing/adb").toStdString()));
        QVERIFY(pBridge->Load());
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        QVERIFY(!pBridge->RedirectTcpPort(FreePort(), 5000));
        QVERIFY(!pBridge->RemoveAll());
        QVERIFY(!pBridge->RemovePort(15000));
    }

    void pathWithShellCharacters()
    {
        const QString strFolder = "a b;touch x;$(touch y)`touch z`'q'\"&|<>*";
        FakeAdb fake(strFolder);
        fake.SetDevices(FakeAdb::AttachedDevice());
        QTemporaryDir workDir;
        const QString strOldDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workDir.path()));
        auto restore = qScopeGuard([&] { QDir::setCurrent(strOldDir); });

        BridgePtr pBridge = MakeBridge(fake);
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 0);
        const int nPort = FreePort();
        QVERIFY(pBridge->RedirectTcpPort(nPort, 5544));
        QVERIFY(pBridge->RemoveAll());
        QCOMPARE(fake.Calls(), (QStringList{"[devices]", QString("[forward][tcp:%1][tcp:5544]").arg(nPort),
                                            "[forward][--remove-all]"}));
        // Nothing but the tool ran: no file appeared anywhere.
        QCOMPARE(QDir(workDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
        QCOMPARE(QDir(fake.Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{strFolder});
        QCOMPARE(QDir(fake.Dir()).entryList({"x", "y", "z", "adb devices"}), QStringList{});
    }

    void programLocation()
    {
        QCOMPARE(MacADBDelegates::AdbFolderFor("/Applications/Pavilux.app/Contents/MacOS"),
                 std::string("/Applications/Pavilux.app/Contents/adb/"));
        QCOMPARE(MacADBDelegates::AdbFolderFor("/opt/pavilux/bin"), std::string("/opt/pavilux/adb/"));

        // A program folder and a PATH of the test's own: nothing outside the
        // temporary folder is looked at or written.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString strAppDir = root.filePath("app/bin");
        QVERIFY(QDir().mkpath(strAppDir));
        FakeAdb onPath("path");
        ScopedEnv path("PATH", QFile::encodeName(QFileInfo(onPath.Program()).absolutePath()));
        ScopedEnv adbEnv("PAVILUX_ADB");
        adbEnv.Unset();
        const auto find = [&] { return QString::fromStdString(MacADBDelegates::FindAdbProgram(strAppDir.toStdString())); };

        // No tool beside the program: the one on PATH.
        QCOMPARE(find(), onPath.Program());

        // A tool delivered in the folder "adb" beside the program's folder wins.
        const QString strBeside = root.filePath("app/adb/adb");
        QVERIFY(QDir().mkpath(QFileInfo(strBeside).absolutePath()));
        QVERIFY(QFile::copy(onPath.Program(), strBeside));
        QVERIFY(QFile::setPermissions(strBeside, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(find(), strBeside);

        // The environment overrides both, the constructor overrides all.
        FakeAdb fake;
        adbEnv.Set(fake.Program().toUtf8());
        QCOMPARE(find(), fake.Program());
        {
            BridgePtr pBridge(new MacADBDelegates);
            QCOMPARE(QString::fromStdString(pBridge->AdbProgram()), fake.Program());
            QVERIFY(pBridge->Load());
            fake.SetDevices(FakeAdb::AttachedDevice());
            QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 0);
            QCOMPARE(fake.Calls(), QStringList{"[devices]"});
        }
        {
            BridgePtr pBridge(new MacADBDelegates("/some/where/adb"));
            QCOMPARE(pBridge->AdbProgram(), std::string("/some/where/adb"));
        }

        // Nothing anywhere: the bare name, which fails to start cleanly.
        adbEnv.Unset();
        QVERIFY(QFile::remove(strBeside));
        path.Set(QFile::encodeName(root.filePath("empty")));
        QCOMPARE(find(), QString("adb"));
    }
};

QTEST_GUILESS_MAIN(TestAdbBridge)
#include "tst_adbbridge.moc"
