/*
 * Runs the command and video channels against a separate simulator process on the loopback address
 * and checks them from both ends. Apart from the help test, a test starts its own simulator with
 * chosen arguments, connects channels to the ports it offers, then compares what the channels
 * deliver with what the simulator logged. Results arrive through callbacks while the test function
 * goes on, so it polls for them with a time limit. Where a surplus event would be an error, it
 * pauses and checks again.
 */
#include "BuildConfig.h"
#include "Camera/AndroidCommandChannel.h"
#include "Camera/AndroidVideoChannel.h"
#include "DeviceSimProcess.h"
#include "TestUnits.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>

namespace
{
// The simulator for a minute at most.
class Simulator : public DeviceSimProcess
{
public:
    bool Start(const QStringList& arguments)
    {
        // The base class must be named here: a plain Start would call this method again without
        // end.
        return DeviceSimProcess::Start(QStringList{"--duration", "60"} + arguments);
    }

    // Frames the simulator received, keep-alives left out.
    QStringList Received() const
    {
        // Turns a log line such as "recv 3403fa7f..." into "3403fa7f...". How many keep-alives
        // arrive depends on timing, so leaving them in would make exact list comparisons unstable.
        QStringList frames;
        for (const QString& line : LogLines())
            if (line.startsWith("recv ") && !line.startsWith("recv 2303fa7f"))
                frames << line.mid(5);
        return frames;
    }
    // Looks every 20 ms for a log entry equal to the whole text. An entry logged before the call
    // counts too, so this shows that something has happened, not that it happened just now.
    bool WaitForLog(const QString& text, int nTimeoutMs = 5000) const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < nTimeoutMs)
        {
            if (LogLines().contains(text))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
};

using testunits::Units;

// The length is given because the literal starts with a zero byte: without it the array would end
// there and be empty.
const QByteArray kStartCode("\x00\x00\x00\x01", 4);
const char* const kClientId = "00112233445566778899aabbccddeeff";

// Lets expected frames be written in readable groups, while the simulator's log has the digits
// without spaces.
QString Hex(const char* pHex)
{
    return QString::fromLatin1(pHex).remove(' ');
}
} // namespace

class TestDeviceSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("pavilux.socket.debug=false");
    }

    void help()
    {
        // One process object serves both runs, so the first must have finished before the second
        // start.
        QProcess process;
        process.start(qEnvironmentVariable("PAVILUX_BIN_DIR") + "/pavilux-devicesim", {"--help"});
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY(out.contains("--command-port"));
        QVERIFY(out.contains("--cut-after"));
        process.start(qEnvironmentVariable("PAVILUX_BIN_DIR") + "/pavilux-devicesim", {"--no-such-option"});
        QVERIFY(process.waitForFinished(5000));
        // An unknown option must end the program with a code of its own, distinct from the 0 of a
        // normal help run.
        QCOMPARE(process.exitCode(), 2);
    }

    // The whole introduction from a device in state 2, byte for byte.
    void handshakeFromStateTwo()
    {
        Simulator sim;
        QVERIFY(sim.Start({"--state", "2", "--size", "320x240"}));
        AndroidCommandChannel command;
        AndroidVideoChannel video;
        Units units;
        std::atomic<int> nReady{0};
        // The video channel is opened from the ready callback, so no unit can arrive before the
        // device has reported state 1. Closing it first lets a repeated call start from a closed
        // channel.
        QVERIFY(command.Connect("127.0.0.1", sim.CommandPort(), [&] {
            ++nReady;
            video.Close();
            video.Connect("127.0.0.1", sim.VideoPort(), units.Callback());
        }));
        // Must come before the state request: the frame with the client's id is the first one
        // expected below.
        QVERIFY(command.GetClientLocalInfoData(kClientId, kClientId));
        command.RequestDeviceState();
        QTRY_COMPARE_WITH_TIMEOUT(nReady.load(), 1, 5000);
        QCOMPARE(command.GetDeviceState(), 1u);
        QTRY_VERIFY_WITH_TIMEOUT(units.Count() >= 3, 5000);
        // The command channel goes first, since its callback could otherwise open the video
        // channel again after it was closed. The callback also refers to locals that are destroyed
        // before the command channel is.
        command.Close();
        video.Close();

        const QList<QByteArray> received = units.Take();
        QVERIFY(received[0].startsWith(kStartCode + "\x67"));
        for (const QByteArray& unit : received)
            QVERIFY(unit.startsWith(kStartCode));

        // The id travels as text, so its characters are converted, not its value: "0" becomes 30,
        // and 32 characters become 64 hex digits.
        const QString strId = QByteArray(kClientId).toHex();
        // Words are little-endian and the second one is the length of the whole frame, first and
        // last word included: 6e000000 is 110 bytes, 10000000 is 16. The last word is the bitwise
        // complement of the first: 0x7FFA0337 gives 0x8005FCC8, written c8fc0580. A changed field
        // size therefore needs a new length too.
        const QStringList expected = {
            Hex("3804fa7f 6e000000 20000000") + strId + Hex("00000000 20000000") + strId
                + Hex("0314 01000000 0100 0000 0000 0000 00000000 00000000 c7fb0580"),
            Hex("3703fa7f 10000000 03000000 c8fc0580"),
            Hex("3703fa7f 14000000 02000000 e8030000 c8fc0580"),
            Hex("3703fa7f 20000000 04000000 e8030000 01000000 00000000 00000000 c8fc0580"),
        };
        // Compares the entire list, so a missing, repeated or reordered frame fails as well as a
        // wrong byte.
        QCOMPARE(sim.Received(), expected);
        // For the simulator's own frames only their presence is checked, as other lines may stand
        // between them.
        QVERIFY(sim.LogLines().contains("send " + Hex("3703fa7f 1c000000 03000000 e8030000 02000000 00000000 c8fc0580")));
        QVERIFY(sim.LogLines().contains("send " + Hex("3703fa7f 20000000 01000000 e8030000 01000000 00000000 00000000 c8fc0580")));
    }

    void cameraCommandsReachTheDevice()
    {
        Simulator sim;
        QVERIFY(sim.Start({}));
        AndroidCommandChannel command;
        QVERIFY(command.Connect("127.0.0.1", sim.CommandPort(), nullptr));
        const uint32_t aCommands[] = {2, 3, 4, 5, 6, 8, 9, 10, 2001, 2005};
        QStringList expected;
        for (uint32_t uCommand : aCommands)
        {
            QVERIFY(command.SendCameraCommand(uCommand, 0));
            // Eight bytes here and three words of four below make 20, the 0x14 in the length
            // field.
            QByteArray frame = QByteArray::fromHex("3403fa7f14000000");
            // Appends each word low byte first: 2001 is 0x7D1 and becomes d1070000. The closing
            // word is again the complement of the first, 0x7FFA0334.
            for (uint32_t uWord : {uCommand, 0u, 0x8005FCCBu})
                for (int i = 0; i < 4; ++i)
                    frame += static_cast<char>(uWord >> (8 * i));
            expected << QString::fromLatin1(frame.toHex());
        }
        QTRY_COMPARE_WITH_TIMEOUT(sim.Received(), expected, 5000);
        command.Close();
    }

    // The command channel survives the simulator's misbehaviour.
    void commandMisbehaviour_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("byte by byte") << QStringList{"--state", "2", "--byte-by-byte"};
        QTest::newRow("junk frames") << QStringList{"--state", "2", "--junk"};
        QTest::newRow("oversized length") << QStringList{"--state", "2", "--oversize", "command"};
        QTest::newRow("all at once") << QStringList{"--state", "2", "--junk", "--byte-by-byte", "--oversize", "command"};
    }
    void commandMisbehaviour()
    {
        QFETCH(QStringList, arguments);
        Simulator sim;
        // The three reports come after the introduction, in the order 1, 0, 1, so that one
        // repeated state and one real change are both seen.
        QVERIFY(sim.Start(arguments + QStringList{"--report", "1@1500", "--report", "0@1700", "--report", "1@1900"}));
        AndroidCommandChannel command;
        std::atomic<int> nReady{0};
        QVERIFY(command.Connect("127.0.0.1", sim.CommandPort(), [&] { ++nReady; }));
        command.RequestDeviceState();
        // At least 1 rather than exactly 1, because on a slow run the later reports may already
        // have caused the second call.
        QTRY_VERIFY_WITH_TIMEOUT(nReady.load() >= 1, 5000);
        // 1 again: nothing; 0 then 1: once more. A junk report of state 0 taken
        // for real would add a call.
        QVERIFY(sim.WaitForLog("# state 0", 5000));
        QVERIFY(sim.WaitForLog("# state 1", 5000));
        QTRY_COMPARE_WITH_TIMEOUT(nReady.load(), 2, 5000);
        // The wait above ends as soon as the count is 2; the pause gives a wrong third call time
        // to show.
        QThread::msleep(300);
        QCOMPARE(nReady.load(), 2);
        QCOMPARE(command.GetDeviceState(), 1u);
        command.Close();
    }

    // The simulator takes the request but leaves it unanswered. The ready callback must then stay
    // uncalled, and Close must return promptly although no reply ever comes.
    void commandPeerSilent()
    {
        Simulator sim;
        QVERIFY(sim.Start({"--silent"}));
        AndroidCommandChannel command;
        std::atomic<int> nReady{0};
        QVERIFY(command.Connect("127.0.0.1", sim.CommandPort(), [&] { ++nReady; }));
        command.RequestDeviceState();
        QTRY_COMPARE_WITH_TIMEOUT(sim.Received().size(), 1, 5000);
        QThread::msleep(300);
        QElapsedTimer timer;
        timer.start();
        command.Close();
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(nReady.load(), 0);
    }

    void timeStampUpdates()
    {
        Simulator sim;
        QVERIFY(sim.Start({"--timestamp", "500", "--timestamp-every", "100"}));
        AndroidCommandChannel command;
        QVERIFY(command.Connect("127.0.0.1", sim.CommandPort(), nullptr));
        // The starting value 500 is not enough, so later updates must have been taken in. The test
        // is for at least 503 because the value may pass it between two polls.
        QTRY_VERIFY_WITH_TIMEOUT(command.GetDeviceTimeStamp() >= 503, 5000);
        command.Close();
    }

    void videoMisbehaviour_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("units");  // units the channel delivers before the stream ends
        QTest::newRow("cut in unit 3") << QStringList{"--cut-after", "3"} << 3;
        QTest::newRow("stall after 2") << QStringList{"--stall-after", "2"} << 2;
        QTest::newRow("oversized length") << QStringList{"--oversize", "video"} << 0;
        QTest::newRow("byte by byte, 4 units") << QStringList{"--byte-by-byte", "--units", "4"} << 4;
    }
    void videoMisbehaviour()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, units);
        Simulator sim;
        QVERIFY(sim.Start(arguments + QStringList{"--size", "160x120"}));
        AndroidVideoChannel video;
        Units received;
        QVERIFY(video.Connect("127.0.0.1", sim.VideoPort(), received.Callback()));
        // With 0 expected units the count would match at once, so that row relies on the pause
        // below alone.
        if (units > 0)
            QTRY_COMPARE_WITH_TIMEOUT(received.Count(), units, 10000);
        QThread::msleep(500);
        QCOMPARE(received.Count(), units);
        QElapsedTimer timer;
        timer.start();
        video.Close();
        // Close must not wait for a peer that has stalled or sent a broken length.
        QVERIFY(timer.elapsed() < 1000);
        const QList<QByteArray> list = received.Take();
        for (int i = 0; i < list.size(); ++i)
        {
            QVERIFY(list[i].startsWith(kStartCode));
            // True for index 0 and false for the rest: the opening unit appears once, at the
            // start.
            QCOMPARE(list[i].startsWith(kStartCode + "\x67"), i == 0);
        }
        // A new connection starts a new stream, framed afresh.
        QVERIFY(video.Connect("127.0.0.1", sim.VideoPort(), received.Callback()));
        // The row without units gets none on a second connection either, so there only the
        // connecting is checked.
        if (units > 0)
        {
            QTRY_VERIFY_WITH_TIMEOUT(received.Count() >= 1, 10000);
            QVERIFY(received.Take().first().startsWith(kStartCode + "\x67"));
        }
        video.Close();
    }

    void videoFromFile()
    {
        // Record a few units of the pattern, then stream them back from the file.
        QTemporaryDir dir;
        // Declared outside the block, which ends the recording simulator before the replaying one
        // starts.
        QByteArray recorded;
        {
            Simulator sim;
            QVERIFY(sim.Start({"--size", "160x120", "--units", "5"}));
            AndroidVideoChannel video;
            Units units;
            QVERIFY(video.Connect("127.0.0.1", sim.VideoPort(), units.Callback()));
            QTRY_COMPARE_WITH_TIMEOUT(units.Count(), 5, 10000);
            video.Close();
            // Units keep their start codes, so joining them end to end gives a stream that can be
            // split again.
            for (const QByteArray& unit : units.Take())
                recorded += unit;
        }
        QFile file(dir.filePath("clip.h264"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(recorded);
        // Closing writes out buffered data; the simulator is another process and would otherwise
        // read a short file.
        file.close();

        Simulator sim;
        QVERIFY(sim.Start({"--input", file.fileName(), "--units", "5", "--fps", "50"}));
        AndroidVideoChannel video;
        Units units;
        QVERIFY(video.Connect("127.0.0.1", sim.VideoPort(), units.Callback()));
        QTRY_COMPARE_WITH_TIMEOUT(units.Count(), 5, 10000);
        video.Close();
        QByteArray replayed;
        for (const QByteArray& unit : units.Take())
            replayed += unit;
        // The sizes come first because a mismatch prints two numbers; the contents are then
        // compared without printing them.
        QCOMPARE(replayed.size(), recorded.size());
        QVERIFY(replayed == recorded);
    }

    // The video connection is open before the device is in state 1 and must stay quiet. The switch
    // sent over the command channel then starts the stream on that same connection, without
    // connecting again.
    void streamWaitsForStateOne()
    {
        Simulator sim;
        QVERIFY(sim.Start({"--state", "2", "--size", "160x120"}));
        AndroidVideoChannel video;
        Units units;
        QVERIFY(video.Connect("127.0.0.1", sim.VideoPort(), units.Callback()));
        QThread::msleep(400);
        QCOMPARE(units.Count(), 0);
        AndroidCommandChannel command;
        QVERIFY(command.Connect("127.0.0.1", sim.CommandPort(), nullptr));
        command.SwitchDeviceState(1);
        QTRY_VERIFY_WITH_TIMEOUT(units.Count() >= 1, 5000);
        command.Close();
        video.Close();
    }
};

// Provides an application object without a GUI. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDeviceSim)
#include "tst_devicesim.moc"
