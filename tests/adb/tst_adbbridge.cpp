#include "Camera/MacADBDelegates.h"
#include "FakeAdb.h"
#include "ScopedEnv.h"

#include <QElapsedTimer>
#include <QProcess>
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

// Lets a unique_ptr end a bridge through Release() rather than delete. unique_ptr does not call
// its deleter for a null pointer, so no check is needed here.
struct BridgeDeleter
{
    void operator()(MacADBDelegates* pBridge) const { pBridge->Release(); }
};
using BridgePtr = std::unique_ptr<MacADBDelegates, BridgeDeleter>;

// Returns a bridge that is already loaded, since an unloaded one refuses its commands, as
// nothingRunsWithoutLoad shows. A failure ends the whole run with qFatal, because QVERIFY returns
// without a value and so cannot be used in a function that has to return one. Tests about hanging
// tools pass their own time limit.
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
    // Port 0 lets the system pick a free one. The server closes on return, so the number is not
    // reserved; that is intended, as the callers go on to listen on it or forward it themselves.
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return server.serverPort();
}

} // namespace

// Qt Test calls the private slots by itself. A slot ending in _data fills a table, and its
// namesake then runs once per row and reads the columns with QFETCH. A failed QCOMPARE or QVERIFY
// returns from the slot at once, which is why BridgePtr and the scope guards do the clean-up
// instead of code at the end.
class TestAdbBridge : public QObject
{
    Q_OBJECT

private slots:
    // The expected codes are 0 when at least one device is in state "device", -1 when the listed
    // devices are only offline or unauthorized, and 1 when no device is recognised or the tool
    // fails.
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
        // Several devices: one usable is enough, wherever it is listed.
        QTest::newRow("device behind an offline one")
            << QByteArray("List of devices attached\nA\toffline\nB\tdevice\n") << 0 << 0;
        QTest::newRow("offline and unauthorized only")
            << QByteArray("List of devices attached\nA\tunauthorized\nB\toffline\n") << 0 << -1;
        // Only lines after the header count as devices. The header itself need not come first, as
        // the row with the daemon's start lines shows.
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
        // The line starts with the tab, so there is a state but no serial to address the device
        // by.
        QTest::newRow("empty serial") << QByteArray("List of devices attached\n\tdevice\n") << 0 << 1;
        // The state is compared as a whole word. "devices" is neither "device" nor one of the
        // states that give -1, so the answer is 1.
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
        // Exactly one plain listing is asked for, without -l, and a failed or empty answer is not
        // followed by a second try.
        QCOMPARE(fake.Calls(), QStringList{"[devices]"});
    }

    void garbageOutputMeansNoDevice()
    {
        FakeAdb fake;
        BridgePtr pBridge = MakeBridge(fake);
        // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
        QRandomGenerator random(20261215);
        for (int nRound = 0; nRound < 20; ++nRound)
        {
            // bounded(8192) yields 0 to 8191, so the length is 1 to 8192 and never 0; empty output
            // has its own row in the table above.
            QByteArray garbage(1 + random.bounded(8192), '\0');
            for (char& ch : garbage)
                ch = static_cast<char>(random.bounded(256));
            // Without a header the junk is not read as a device list at all. Odd rounds put one in
            // front, so that the random bytes reach the code that splits device lines.
            if (nRound % 2)
                garbage.prepend("List of devices attached\n");   // a real header, junk after it
            fake.SetDevices(garbage);
            QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        }
        // More output than adb ever prints, with a device in it: refused.
        QByteArray flood = "List of devices attached\nXYZ\tdevice\n";
        // The header and the device line take 36 bytes, so the total is kMaxOutput + 36. The
        // device stands at the very front, well inside the limit; the answer 1 therefore shows
        // that oversized output is refused as a whole and not merely cut off.
        flood.append(QByteArray(int(MacADBDelegates::kMaxOutput), 'x'));
        fake.SetDevices(flood);
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        // NUL bytes inside lines do not cut the list short or confuse it.
        fake.SetDevices(QByteArray("List of devices attached\nA\0B\tunauthorized\nC\tdevice\n", 51));
        // The length 51 is given because QByteArray would otherwise end the text at the NUL: 25
        // bytes of header, 17 for the line with the NUL and 9 for C. The 0 can come only from C,
        // the line after the NUL.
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
        // An empty reply with exit code 0 is a successful forward, as the row "free, silent"
        // shows. The refusal below thus proves that the bridge waits for the exit itself and does
        // not take the closed output as the end.
        fake.SetLateExit("forward", 30);
        QVERIFY(!pBridge->RedirectTcpPort(FreePort(), 5000));
        // Three commands of 500 ms each come to about 1.5 seconds. The limit leaves room for a
        // slow machine, but still catches a bridge that waits for the tool instead of ending it.
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
    }

    void toolThatLeavesAChildRunningIsDone()
    {
        // Like adb starting its server: the tool exits, a child keeps the output open.
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetBackground("devices", 10);
        // The time limit is deliberately long: the bridge has to finish because the tool has
        // exited, not because the time is up.
        BridgePtr pBridge = MakeBridge(fake, 10000);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 0);
        // Half the bridge's own limit of 10000 ms, so waiting for the output to close until that
        // limit runs out fails here as well.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    // The column runsForward tells apart two kinds of refusal: with true the tool was run and its
    // answer rejected, with false the port was found taken and the tool was never started. The
    // "%1" in a reply stands for the local port, which is not known until the row runs.
    void redirectTcpPort_data()
    {
        QTest::addColumn<QString>("busy");   // "", "loopback", "any"
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("runsForward");
        QTest::addColumn<bool>("expected");

        // Older adb prints nothing, today's adb the local port of a new forward.
        QTest::newRow("free, silent") << "" << QByteArray() << 0 << true << true;
        QTest::newRow("free, port printed") << "" << QByteArray("%1\n") << 0 << true << true;
        QTest::newRow("free, port printed with CRLF") << "" << QByteArray("%1\r\n") << 0 << true << true;
        // The printed number has to equal the port as a whole. For port 40000 this reply reads
        // 140000, which contains the right digits but is refused.
        QTest::newRow("free, another number printed") << "" << QByteArray("1%1\n") << 0 << true << false;
        QTest::newRow("free, port and more printed") << "" << QByteArray("%1\nerror\n") << 0 << true << false;
        QTest::newRow("free, port printed but failed") << "" << QByteArray("%1\n") << 1 << true << false;
        // The exit code alone is not enough: it is 0 here, yet text other than the port makes the
        // forward count as failed. The next row is the reverse, no text but a failing exit code.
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
        const int nPort = FreePort();
        output.replace("%1", QByteArray::number(nPort));
        fake.SetOutput("forward", output, exitCode);
        // Declared at this level so that it keeps holding the port until the test ends, through
        // both the direct check and the redirect.
        QTcpServer listener;
        if (!busy.isEmpty())
            QVERIFY(listener.listen(busy == "any" ? QHostAddress::AnyIPv4 : QHostAddress::LocalHost, nPort));
        // The port check is tested alone first, so that a mistake in it shows up here and not as a
        // puzzling result of RedirectTcpPort.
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
            // The accepting side closes first, so TCP can keep its end of the connection for a
            // while after the listener is gone, with nPort as its local port. Such a leftover must
            // not be mistaken for a listener.
            delete listener.nextPendingConnection();
            QVERIFY(MacADBDelegates::IsLocalPortTaken(nPort));
        }
        QVERIFY(!MacADBDelegates::IsLocalPortTaken(nPort));
        // Ports that can be used run from 1 to 65535. The numbers just outside answer "taken", so
        // a caller looking for a free port passes over them.
        QVERIFY(MacADBDelegates::IsLocalPortTaken(0));
        QVERIFY(MacADBDelegates::IsLocalPortTaken(65536));
    }

    void parseDevices_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("expected");   // "serial state model transport" per device

        QTest::newRow("none") << FakeAdb::NoDevice() << QStringList{};
        QTest::newRow("short listing") << QByteArray("List of devices attached\nA1\tdevice\nB2\toffline\n\n")
                                       << QStringList{"A1 device - -", "B2 offline - -"};
        // As adb -l writes them: the serial padded to 22 columns.
        QTest::newRow("long listing")
            << QByteArray("List of devices attached\n"
                          "R58M123ABC             device usb:1-1 product:a51nsxx model:SM_A515F device:a51 transport_id:3\n"
                          "emulator-5554          device product:sdk_gphone64 model:sdk_gphone64_x86_64 device:emu64x transport_id:1\n"
                          "192.168.1.23:5555      device product:cheetah model:Pixel_7_Pro device:cheetah transport_id:7\n"
                          "0B0C1D2E               unauthorized usb:1-2 transport_id:8\n"
                          "\n")
            << QStringList{"R58M123ABC device SM_A515F 3", "emulator-5554 device sdk_gphone64_x86_64 1",
                           "192.168.1.23:5555 device Pixel_7_Pro 7", "0B0C1D2E unauthorized - 8"};
        // Only the first word is kept as the state, so "no permissions (...)" becomes "no". The
        // words after it do not get in the way of the later fields: transport_id is still found at
        // the end of the line and gives 2.
        QTest::newRow("no permissions is a state of several words")
            << QByteArray("List of devices attached\n0123             no permissions (missing udev rules? user is in "
                          "the plugdev group); see [http://developer.android.com/tools/device.html] usb:1-1 "
                          "transport_id:2\n")
            << QStringList{"0123 no - 2"};
        QTest::newRow("server starting first")
            << QByteArray("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
                          "List of devices attached\nX\tdevice\n")
            << QStringList{"X device - -"};
        // The serial has to start in the first column. With leading blanks there is none, although
        // "X device" would otherwise read as a usable device.
        QTest::newRow("indented line is no device") << QByteArray("List of devices attached\n  X device\n")
                                                    << QStringList{};
        // The literal is split because a \x escape takes in as many hex digits as follow, and B is
        // one; unsplit, it would no longer be the byte 1 followed by the letter B. Only the bad
        // line is dropped, and C is still read.
        QTest::newRow("control character in serial")
            << QByteArray("List of devices attached\nA\x01" "B\tdevice\nC\tdevice\n") << QStringList{"C device - -"};
        // A shortened serial would no longer name the device, so the whole line is dropped. An
        // overlong model, in the next row, is only cut, here from 100 characters to 64, and the
        // device stays in the list.
        QTest::newRow("overlong serial")
            << QByteArray("List of devices attached\n" + QByteArray(300, 'S') + "\tdevice\nC\tdevice\n")
            << QStringList{"C device - -"};
        QTest::newRow("overlong model cut")
            << QByteArray("List of devices attached\nC device model:" + QByteArray(100, 'M') + "\n")
            << QStringList{"C device " + QString(64, 'M') + " -"};
        QByteArray many = "List of devices attached\n";
        QStringList first16;
        // Forty devices are listed, but only the first kMaxDevices are expected, in the order of
        // the listing. The surplus is ignored and does not spoil the rest.
        for (int i = 0; i < 40; ++i)
        {
            many += "D" + QByteArray::number(i) + "\tdevice\n";
            if (i < int(MacADBDelegates::kMaxDevices))
                first16 << QString("D%1 device - -").arg(i);
        }
        QTest::newRow("more devices than handled") << many << first16;
    }
    void parseDevices()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, expected);
        QStringList devices;
        // Flattens a device to one line of text, so that a mismatch prints readably. An empty
        // model or transport id becomes "-", which keeps the number of words the same and shows
        // which field is missing.
        for (const MacADBDelegates::Device& device : MacADBDelegates::ParseDevices(output.toStdString()))
            devices << QString("%1 %2 %3 %4")
                           .arg(QString::fromStdString(device.strSerial), QString::fromStdString(device.strState),
                                device.strModel.empty() ? QString("-") : QString::fromStdString(device.strModel),
                                device.strTransportId.empty() ? QString("-")
                                                              : QString::fromStdString(device.strTransportId));
        QCOMPARE(devices, expected);
    }

    void parseForwards()
    {
        // Only the first two lines are forwards that can be used. The others fail in turn on a
        // target that is not TCP, a port above 65535, digits followed by a letter, too few fields,
        // and a fourth field. A bad line is skipped without ending the parse.
        const std::string strList = "R58M tcp:15000 tcp:5000\n"
                                    "emulator-5554 tcp:25544 tcp:5544\n"
                                    "R58M tcp:6000 localabstract:scrcpy\n"
                                    "R58M tcp:70000 tcp:5000\n"
                                    "R58M tcp:1x tcp:5000\n"
                                    "only two\n"
                                    "R58M tcp:15001 tcp:5545 extra\n"
                                    "\n";
        QStringList forwards;
        for (const MacADBDelegates::Forward& forward : MacADBDelegates::ParseForwards(strList))
            forwards << QString("%1 %2 %3").arg(QString::fromStdString(forward.strSerial)).arg(forward.nLocalPort)
                            .arg(forward.nDevicePort);
        QCOMPARE(forwards, (QStringList{"R58M 15000 5000", "emulator-5554 25544 5544"}));
        QVERIFY(MacADBDelegates::ParseForwards("\n").empty());
        // Thousands of blank lines and then one long word without separators: neither the number
        // of lines nor the length of one may yield a forward.
        QVERIFY(MacADBDelegates::ParseForwards(std::string(5000, '\n') + std::string(5000, 'x')).empty());
    }

    // Every command for one device names it; serials adb could not have
    // given are refused without running anything.
    void deviceCommandsCarryTheSerial()
    {
        FakeAdb fake;
        BridgePtr pBridge = MakeBridge(fake);
        const int nPort = FreePort();
        QVERIFY(pBridge->RedirectDeviceTcpPort("R58M", nPort, 5000));
        QVERIFY(pBridge->RemoveDevicePort("R58M", nPort));
        QVERIFY(pBridge->ListDevices());
        QVERIFY(pBridge->ListForwards());
        // The serial stands before the command, as "-s R58M", because adb takes it as a global
        // option. The two listings name no device, since they cover all of them.
        QCOMPARE(fake.Calls(), (QStringList{QString("[-s][R58M][forward][tcp:%1][tcp:5000]").arg(nPort),
                                            QString("[-s][R58M][forward][--remove][tcp:%1]").arg(nPort),
                                            "[devices][-l]", "[forward][--list]"}));
        fake.ClearCalls();
        // In turn an empty serial, a space, a tab, a line feed and the DEL character. Separators
        // matter because the listings are split at them, so no serial read from a listing could
        // contain one.
        for (const char* pSerial : {"", "a b", "a\tb", "a\nb", "\x7f"})
        {
            QVERIFY(!pBridge->RedirectDeviceTcpPort(pSerial, nPort, 5000));
            QVERIFY(!pBridge->RemoveDevicePort(pSerial, nPort));
        }
        QVERIFY(!pBridge->RedirectDeviceTcpPort(nullptr, nPort, 5000));
        QVERIFY(!pBridge->RedirectDeviceTcpPort(std::string(300, 'S').c_str(), nPort, 5000));
        // The log was cleared before the loop, so an empty list shows that the refusals happened
        // before a tool was started.
        QCOMPARE(fake.Calls(), QStringList{});
        // A failing listing is no answer at all, not an empty one.
        fake.SetOutput("devices", FakeAdb::AttachedDevice(), 1);
        // The reply for an option of "forward" is filed under the option's name without its
        // dashes, so "list" answers "forward --list", as "remove" and "remove-all" do for theirs.
        fake.SetOutput("list", "R tcp:1 tcp:2\n", 1);
        QCOMPARE(pBridge->ListDevices(), nullptr);
        QCOMPARE(pBridge->ListForwards(), nullptr);
    }

    // The stand-in answers as adb does: several devices, -s, forwards that
    // really listen, the port printed only for a new forward, refusals.
    void standInBehavesAsAdb()
    {
        FakeAdb fake;
        fake.AddDevice("R58M", "SM_A515F");
        fake.AddDevice("emulator-5554", "sdk_gphone64");
        fake.AddDevice("0B0C", "Pixel_7", "unauthorized");
        const QString strAdb = fake.Program();
        const auto run = [&](const QStringList& args, QByteArray* pErr = nullptr) {
            QProcess process;
            process.start(strAdb, args);
            process.waitForFinished(10000);
            if (pErr)
                *pErr = process.readAllStandardError();
            return qMakePair(process.exitCode(), process.readAllStandardOutput());
        };
        QByteArray err;
        const QByteArray listing = run({"devices", "-l"}).second;
        // Compared byte for byte. The serial is padded to 22 columns and followed by a space, and
        // the transport ids count up in the order the devices were added; the unauthorized one
        // shows no product or model.
        QCOMPARE(listing, QByteArray("List of devices attached\n"
                                     "R58M                   device usb:1-1 product:sm_a515f model:SM_A515F device:sm_a515f transport_id:1\n"
                                     "emulator-5554          device usb:1-2 product:sdk_gphone64 model:sdk_gphone64 device:sdk_gphone64 transport_id:2\n"
                                     "0B0C                   unauthorized usb:1-3 transport_id:3\n\n"));
        QCOMPARE(run({"devices"}).second, QByteArray("List of devices attached\nR58M\tdevice\nemulator-5554\tdevice\n"
                                                      "0B0C\tunauthorized\n\n"));
        const int nPort = FreePort();
        const QString strLocal = QString("tcp:%1").arg(nPort);
        QCOMPARE(run({"forward", strLocal, "tcp:5000"}, &err).first, 1);
        QCOMPARE(err, QByteArray("adb: error: more than one device/emulator\n"));
        QCOMPARE(run({"-s", "nosuch", "forward", strLocal, "tcp:5000"}, &err).first, 1);
        QCOMPARE(err, QByteArray("adb: error: device 'nosuch' not found\n"));
        QCOMPARE(run({"-s", "0B0C", "forward", strLocal, "tcp:5000"}, &err).first, 1);
        QVERIFY(err.startsWith("adb: error: device unauthorized."));
        // A new forward prints its port and listens; the same again prints nothing.
        QCOMPARE(run({"-s", "R58M", "forward", strLocal, "tcp:5000"}), qMakePair(0, QByteArray::number(nPort) + "\n"));
        // The tool has exited by now, yet the port is still being listened on. As with adb, the
        // forward outlives the command that set it up.
        QVERIFY(MacADBDelegates::IsLocalPortTaken(nPort));
        QCOMPARE(run({"-s", "R58M", "forward", strLocal, "tcp:5000"}), qMakePair(0, QByteArray()));
        QCOMPARE(run({"forward", "--list"}).second, QString("R58M %1 tcp:5000\n\n").arg(strLocal).toUtf8());
        // A port another program holds.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(run({"-s", "R58M", "forward", QString("tcp:%1").arg(holder.serverPort()), "tcp:5544"}, &err).first, 1);
        QCOMPARE(err, QByteArray("adb: error: cannot bind listener: Address already in use\n"));
        // A reconnect drops the device's forwards and gives it a new transport.
        fake.Reconnect("R58M");
        QCOMPARE(run({"forward", "--list"}).second, QByteArray("\n"));
        // The listener may go away a little after the reconnect, so this polls for a while instead
        // of asking once.
        QTRY_VERIFY(!MacADBDelegates::IsLocalPortTaken(nPort));
        // Ids 1 to 3 are in use, so the returning device gets 4 and is not given its old number
        // back.
        QVERIFY(run({"devices", "-l"}).second.contains("R58M                   device usb:1-4 product:sm_a515f "
                                                         "model:SM_A515F device:sm_a515f transport_id:4\n"));
        // Removals: an unknown listener is refused.
        QCOMPARE(run({"-s", "R58M", "forward", "--remove", strLocal}, &err).first, 1);
        QCOMPARE(err, QString("adb: error: listener '%1' not found\n").arg(strLocal).toUtf8());
        // The local port was released by the reconnect, so another device can take the same one.
        QCOMPARE(run({"-s", "emulator-5554", "forward", strLocal, "tcp:5544"}).first, 0);
        QCOMPARE(run({"-s", "emulator-5554", "forward", "--remove", strLocal}).first, 0);
        QCOMPARE(fake.Forwards(), QStringList{});
        fake.SetState("emulator-5554", "offline");
        QCOMPARE(run({"-s", "emulator-5554", "forward", strLocal, "tcp:5544"}, &err).first, 1);
        QCOMPARE(err, QByteArray("adb: error: device offline\n"));
        // The unauthorized device has to go too: it would still count as a second device, and a
        // forward without -s would be refused.
        fake.Unplug("emulator-5554");
        fake.Unplug("0B0C");
        // One device left: -s is not needed.
        QCOMPARE(run({"forward", strLocal, "tcp:5000"}), qMakePair(0, QByteArray::number(nPort) + "\n"));
    }

    // Where the real adb can answer without a device, the stand-in answers
    // the same, byte for byte.
    void standInMatchesRealAdb()
    {
        const QString strRealAdb = QStandardPaths::findExecutable("adb");
        if (strRealAdb.isEmpty())
            QSKIP("no adb installed");
        // A server of our own on a free port, ended at the end.
        ScopedEnv serverPort("ANDROID_ADB_SERVER_PORT", QByteArray::number(FreePort()));
        // Declared after serverPort and so destroyed before it: kill-server still sees the test's
        // own port and ends that server, not one the user is running on the usual port. It also
        // runs when the test is skipped further down.
        auto stop = qScopeGuard([&] { QProcess::execute(strRealAdb, {"kill-server"}); });
        FakeAdb fake;
        fake.UseAdbAsItIs();
        const auto run = [](const QString& strProgram, const QStringList& args) {
            QProcess process;
            process.start(strProgram, args);
            process.waitForFinished(30000);
            return QStringList{QString::number(process.exitCode()), QString::fromUtf8(process.readAllStandardOutput()),
                               QString::fromUtf8(process.readAllStandardError())};
        };
        // Started beforehand, so that the lines adb prints while starting its server do not get
        // into the outputs compared below.
        QProcess::execute(strRealAdb, {"start-server"});
        // Index 1 is the standard output; 0 is the exit code and 2 the error text. An attached
        // device would change the answers, so only an exactly empty list lets the comparison go
        // on.
        if (run(strRealAdb, {"devices"})[1] != "List of devices attached\n\n")
            QSKIP("a real device is attached");
        const int nPort = FreePort();
        const QList<QStringList> commands{
            {"devices"},
            {"devices", "-l"},
            {"forward", "--list"},
            {"forward", QString("tcp:%1").arg(nPort), "tcp:5000"},
            {"-s", "XYZ", "forward", QString("tcp:%1").arg(nPort), "tcp:5000"},
            {"forward", "--remove", QString("tcp:%1").arg(nPort)},
            {"forward", "--remove-all"},
        };
        // Exit code, output and error text are compared together, so a right message on the wrong
        // stream is a mismatch too.
        for (const QStringList& args : commands)
            QCOMPARE(run(fake.Program(), args), run(strRealAdb, args));
    }

    void removalsAndOtherCommands()
    {
        FakeAdb fake;
        BridgePtr pBridge = MakeBridge(fake);
        QVERIFY(pBridge->RemovePort(15000));
        QVERIFY(pBridge->RemoveAll());
        // UDP is refused without running a tool, which is why the calls below hold only the two
        // removals.
        QVERIFY(!pBridge->RedirectUdpPort(15000, 5000));
        QCOMPARE(fake.Calls(), (QStringList{"[forward][--remove][tcp:15000]", "[forward][--remove-all]"}));

        // The exit code stays 0 here, so the error text alone has to make RemovePort fail.
        // RemoveAll gets the opposite case, silence with exit code 1.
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
        // The name is passed on as the tool printed it, with its line end; trimming is left to the
        // caller.
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray("Pixel 7\n"));
        QCOMPARE(fake.Calls(), QStringList{"[shell][getprop][persist.sys.device_name]"});
        // The length 6 keeps the NUL and what follows it in the reply. The name then ends at the
        // NUL, so "ab" is what a caller gets.
        fake.SetOutput("shell", QByteArray("ab\0cd\n", 6));
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray("ab"));
        // A failed command gives an empty name: neither the text it printed nor the "ab" from the
        // call before is returned.
        fake.SetOutput("shell", "Pixel 7\n", 1);
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray());
    }

    void nothingRunsWithoutLoad()
    {
        FakeAdb fake;
        fake.SetDevices(FakeAdb::AttachedDevice());
        fake.SetOutput("shell", "Pixel 7\n");
        // Built by hand because MakeBridge would load it. The replies set above would report a
        // device and a name, so the refusals can come only from the missing Load().
        MacADBDelegates* pBridge = new MacADBDelegates(fake.ProgramUtf8());
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        QVERIFY(!pBridge->RedirectTcpPort(FreePort(), 5000));
        QVERIFY(!pBridge->RemovePort(15000));
        QVERIFY(!pBridge->RemoveAll());
        QCOMPARE(QByteArray(pBridge->GetDeviceName()), QByteArray());
        QVERIFY(pBridge->Load());
        // Unload() takes the bridge back to refusing, even though it was loaded a moment ago. The
        // empty call list covers both phases, before Load() and after Unload().
        pBridge->Unload();
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        QCOMPARE(fake.Calls(), QStringList{});
        pBridge->Release();
    }

    void toolThatCannotStartFails()
    {
        FakeAdb fake;
        BridgePtr pBridge(new MacADBDelegates((fake.Dir() + "/missing/adb").toStdString()));
        // Load() succeeds although the program does not exist, so a missing tool is noticed only
        // when a command tries to start it. Callers have to check the commands' own results.
        QVERIFY(pBridge->Load());
        QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 1);
        QVERIFY(!pBridge->RedirectTcpPort(FreePort(), 5000));
        QVERIFY(!pBridge->RemoveAll());
        QVERIFY(!pBridge->RemovePort(15000));
    }

    void pathWithShellCharacters()
    {
        // The folder name is full of shell syntax. If the path went through a shell, the touch
        // commands would leave files called x, y or z behind, and the checks at the end look for
        // them.
        const QString strFolder = "a b;touch x;$(touch y)`touch z`'q'\"&|<>*";
        FakeAdb fake(strFolder);
        fake.SetDevices(FakeAdb::AttachedDevice());
        QTemporaryDir workDir;
        const QString strOldDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workDir.path()));
        // The current directory is a new, empty folder, so a stray file is sure to show. The guard
        // is declared after workDir and therefore switches back before that folder is deleted.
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
        // The last part of the program's folder is replaced by "adb/", so "app/bin" leads to
        // "app/adb/". The result ends in a slash, ready for the file name.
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
        // A value from the user's own environment would override the places tested first, so the
        // variable is removed until its turn comes.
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
            // Without an argument the constructor does the lookup itself. The recorded call proves
            // that the program found is also the one that is run.
            BridgePtr pBridge(new MacADBDelegates);
            QCOMPARE(QString::fromStdString(pBridge->AdbProgram()), fake.Program());
            QVERIFY(pBridge->Load());
            fake.SetDevices(FakeAdb::AttachedDevice());
            QCOMPARE(pBridge->AppInitialize(nullptr, 0, false), 0);
            QCOMPARE(fake.Calls(), QStringList{"[devices]"});
        }
        {
            // The variable is still set here and loses to the argument. The path is kept as given,
            // although no such file needs to exist.
            BridgePtr pBridge(new MacADBDelegates("/some/where/adb"));
            QCOMPARE(pBridge->AdbProgram(), std::string("/some/where/adb"));
        }

        // Nothing anywhere: the bare name, which fails to start cleanly.
        adbEnv.Unset();
        // The sources are taken away one after the other: the variable, the copy beside the
        // program, and then PATH, which now names a folder that was never created.
        QVERIFY(QFile::remove(strBeside));
        path.Set(QFile::encodeName(root.filePath("empty")));
        QCOMPARE(find(), QString("adb"));
    }
};

// The guiless form sets up a core application without a display, which is enough for the processes
// and sockets used here.
QTEST_GUILESS_MAIN(TestAdbBridge)
#include "tst_adbbridge.moc"
