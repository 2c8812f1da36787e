#include "BuildConfig.h"
#include "Camera/AndroidCommandChannel.h"

#include "LinkTestPeer.h"

#include <QtTest>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
// First words of the frame families. On the wire a frame is this word, its total length in bytes,
// the body, then the bitwise complement of the first word: 0x7FFA0337 ends with 0x8005FCC8. All
// words are little-endian.
constexpr uint32_t kState = 0x7FFA0337;
constexpr uint32_t kCamera = 0x7FFA0334;
constexpr uint32_t kKeepAlive = 0x7FFA0323;
constexpr uint32_t kClientInfo = 0x7FFA0438;

// Guards g_logLines, because messages can be logged from a thread other than the one running the
// test.
std::mutex g_logMutex;
QStringList g_logLines;

void CollectMessages(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // Socket messages are left out, so tests that expect an empty log judge the other categories
    // alone.
    if (context.category && QByteArray(context.category) == "pavilux.socket")
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines << text;
}

// Copies and clears under one lock, so a line logged meanwhile lands either in this result or in
// the next one and is not lost. A second call therefore does not see the same lines again.
QStringList TakeLog()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    QStringList lines = g_logLines;
    g_logLines.clear();
    return lines;
}

// fromHex skips characters that are not hex digits, so the spaces in the literals merely group the
// words.
QByteArray Hex(const char* pHex)
{
    return QByteArray::fromHex(pHex);
}

// A state report: command 1, time stamp, state, list A pairs, list B triples.
QByteArray Report(uint32_t uTimeStamp, uint32_t uState, const QVector<uint32_t>& pairs = {},
                  const QVector<uint32_t>& triples = {})
{
    // The count words hold entries, not words: {3, 9} is one pair, so its count is 1. With both
    // lists empty the frame has 8 words, 32 bytes; one pair makes it 40.
    QVector<uint32_t> body = {1, uTimeStamp, uState, static_cast<uint32_t>(pairs.size() / 2)};
    body += pairs;
    body << static_cast<uint32_t>(triples.size() / 3);
    body += triples;
    return LinkTestPeer::Frame(kState, body);
}

// Command 3, which carries no list A: the triple count follows the state directly. The channel
// replies to this frame with a Sync, and with a Switch to 1 as well if the state is not 1.
QByteArray Answer(uint32_t uTimeStamp, uint32_t uState, const QVector<uint32_t>& triples = {})
{
    QVector<uint32_t> body = {3, uTimeStamp, uState, static_cast<uint32_t>(triples.size() / 3)};
    body += triples;
    return LinkTestPeer::Frame(kState, body);
}

// Command 2 as the peer sends it. The time stamp is the second word after the command; 0xDEADBEEF
// fills the first, so a channel reading the wrong word would show up at once.
QByteArray TimeStamp(uint32_t uTimeStamp)
{
    return LinkTestPeer::Frame(kState, {2, 0xDEADBEEF, uTimeStamp});
}

// Command 2 as the channel sends it: here the time stamp comes directly after the command, unlike
// in the frame built by TimeStamp.
QByteArray Sync(uint32_t uTimeStamp)
{
    return LinkTestPeer::Frame(kState, {2, uTimeStamp});
}

// Command 4 as the channel sends it, with the last time stamp it took from the device and two zero
// words at the end.
QByteArray Switch(uint32_t uTimeStamp, uint32_t uState)
{
    return LinkTestPeer::Frame(kState, {4, uTimeStamp, uState, 0, 0});
}

// User plus system time of the whole process, all threads included. The difference between two
// calls around a sleep shows whether some thread of the channel was busy meanwhile.
double ProcessCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

class TestCommandChannel : public QObject
{
    Q_OBJECT

    struct Link
    {
        LinkTestPeer peer;
        // Declared after the peer and so destroyed before it: the peer's sockets still exist while
        // the channel shuts down.
        AndroidCommandChannel channel;
        std::atomic<int> nReady{0};
    };

    // A connected channel with its peer; the ready callback counts.
    std::unique_ptr<Link> Open()
    {
        auto link = std::make_unique<Link>();
        // The callback captures the plain pointer, which stays valid when the unique_ptr is moved
        // out to the caller because the Link itself does not move.
        Link* pLink = link.get();
        if (!link->channel.Connect("127.0.0.1", link->peer.Port(), [pLink] { ++pLink->nReady; }))
            return nullptr;
        if (!link->peer.Accept())
            return nullptr;
        return link;
    }

    // Sends a time-stamp frame and waits until the channel took it, so that
    // everything sent before has been handled.
    static bool Settle(Link& link, uint32_t uMarker)
    {
        // The marker must differ from the time stamp the channel already holds. Reports and
        // answers set that value too, so a marker equal to one sent just before would end the wait
        // too early.
        if (!link.peer.Send(TimeStamp(uMarker)))
            return false;
        QElapsedTimer timer;
        timer.start();
        // Polls for up to 5 s, so a loaded machine gets time while a marker that is never taken
        // fails the test instead of hanging it.
        while (timer.elapsed() < 5000)
        {
            if (link.channel.GetDeviceTimeStamp() == uMarker)
                return true;
            QThread::msleep(5);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // The default action for SIGPIPE ends the process. If the channel wrote to a closed
        // connection without suppressing the signal, the test program would die here rather than
        // let it pass unnoticed.
        std::signal(SIGPIPE, SIG_DFL);
        // The channel's debug lines are silent unless switched on.
        QLoggingCategory::setFilterRules("pavilux.android.command.debug=true");
        qInstallMessageHandler(CollectMessages);
    }

    void init()
    {
        // Drops lines left over from the previous test, so that assertions on the log concern the
        // current one.
        TakeLog();
    }

    void senderFrames_data()
    {
        // The number picks a call in the switch of senderFrames. The expected bytes are written
        // out rather than built with Frame, so they check the layout independently: 20 bytes give
        // the length word 14000000, and 2001 appears as d1070000.
        QTest::addColumn<int>("sender");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("camera command 4") << 0 << Hex("3403fa7f 14000000 04000000 00000000 cbfc0580");
        QTest::newRow("request state") << 1 << Hex("3703fa7f 10000000 03000000 c8fc0580");
        QTest::newRow("keep-alive") << 2 << Hex("2303fa7f 10000000 0000005b dcfc0580");
        QTest::newRow("switch to 1") << 3
                                     << Hex("3703fa7f 20000000 04000000 00000000 01000000 00000000 00000000 c8fc0580");
        QTest::newRow("sync time stamp") << 4 << Hex("3703fa7f 14000000 02000000 00000000 c8fc0580");
        QTest::newRow("mirror") << 5 << Hex("3403fa7f 14000000 d1070000 00000000 cbfc0580");
    }
    void senderFrames()
    {
        QFETCH(int, sender);
        QFETCH(QByteArray, expected);
        auto link = Open();
        QVERIFY(link);
        switch (sender)
        {
        case 0: QVERIFY(link->channel.SendCameraCommand(4, 0)); break;
        case 1: link->channel.RequestDeviceState(); break;
        case 2: QVERIFY(link->channel.SendKeeyAlive(0x5B000000)); break;
        case 3: link->channel.SwitchDeviceState(1); break;
        case 4: link->channel.SyncDeviceTimeStamp(); break;
        case 5: QVERIFY(link->channel.SendCameraCommand(2001, 0)); break;
        }
        if (sender == 2)
        {
            // The Windows build sends keep-alives of its own: ours is one of the first two frames.
            const QByteArray first = link->peer.ReadFrame();
            const QByteArray second = first == expected ? first : link->peer.ReadFrame();
            QCOMPARE(second.toHex(' '), expected.toHex(' '));
            return;
        }
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(' '), expected.toHex(' '));
    }

    void clientInformation()
    {
        auto link = Open();
        QVERIFY(link);
        const std::string strId = "0123456789abcdef0123456789abcdef";
        const std::string strName = "fedcba9876543210fedcba9876543210";
        QVERIFY(link->channel.GetClientLocalInfoData(strId, strName));
        const QByteArray frame = link->peer.ReadFrameSkippingKeepAlive();
        // The length 0x6e is 110: 8 bytes of header, 36 for the first string with its own length
        // word, 4 zero bytes, 36 for the second string, 22 bytes of mixed fields and the 4-byte
        // last word. The mixed fields are packed without padding, so the total is no multiple of
        // 4.
        QByteArray expected = Hex("3804fa7f 6e000000");
        expected += Hex("20000000") + QByteArray::fromStdString(strId);
        expected += Hex("00000000");
        expected += Hex("20000000") + QByteArray::fromStdString(strName);
        expected += Hex("0314 01000000 0100 0000 0000 0000 00000000 00000000 c7fb0580");
        QCOMPARE(expected.size(), 110);
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    }

    void cameraCommandWithoutConnection()
    {
        // Both ways of being unconnected are covered: a channel that never connected, and one that
        // was connected and then closed.
        AndroidCommandChannel channel;
        QVERIFY(!channel.SendCameraCommand(4, 0));
        if (!kWindowsBuild)
            QVERIFY(TakeLog().contains("################# Command Channel is closed #################"));

        auto link = Open();
        QVERIFY(link);
        link->channel.Close();
        QVERIFY(!link->channel.IsConnected());
        QVERIFY(!link->channel.SendCameraCommand(4, 0));
        // A refused command must also leave nothing on the wire, not merely return false.
        QVERIFY(link->peer.StaysQuiet(200));
    }

    void connectRefusals()
    {
        LinkTestPeer peer;
        AndroidCommandChannel channel;
        QVERIFY(!channel.Connect(nullptr, peer.Port(), nullptr));
        QVERIFY(!channel.Connect("", peer.Port(), nullptr));
        QVERIFY(!channel.Connect("127.0.0.1", 0, nullptr));
        // The inner peer takes a port and gives it up at the end of the block, which yields a port
        // number that nobody is listening on.
        uint16_t uFreePort;
        {
            LinkTestPeer gone;
            uFreePort = gone.Port();
        }
        QVERIFY(!channel.Connect("127.0.0.1", uFreePort, nullptr));
        QVERIFY(!channel.IsConnected());
        if (!kWindowsBuild)
            QVERIFY(TakeLog().contains(QString("Android Command Channel connect failed, addr: 127.0.0.1:%1").arg(uFreePort)));
        // The refusals above must not leave the channel unusable, so a good address still
        // connects. The second call is refused because the channel is already connected, and the
        // failing second Accept shows that it opened no further connection.
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), nullptr));
        QVERIFY(!channel.Connect("127.0.0.1", peer.Port(), nullptr));
        QVERIFY(peer.Accept());
        QVERIFY(!peer.Accept(200));
    }

    void readyCallbackFollowsTheState()
    {
        auto link = Open();
        QVERIFY(link);
        // An answer in state 2 brings two frames in a fixed order, the Sync first and then the
        // Switch to 1. Both carry the time stamp 0x1000 of the answer itself. The ready callback
        // must wait until the device really reports 1.
        QVERIFY(link->peer.Send(Answer(0x1000, 2)));
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(), Sync(0x1000).toHex());
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(), Switch(0x1000, 1).toHex());
        QVERIFY(Settle(*link, 1));
        QCOMPARE(link->nReady.load(), 0);
        QCOMPARE(link->channel.GetDeviceState(), 2u);

        struct Step
        {
            uint32_t uState;
            int nReadyAfter;
        };
        // The callback fires on a change to 1, not on each report of 1. Starting from state 2, the
        // reports 1, 1, 0, 1, 7, 1 give the counts 1, 1, 1, 2, 2, 3.
        const Step aSteps[] = {{1, 1}, {1, 1}, {0, 1}, {1, 2}, {7, 2}, {1, 3}};
        uint32_t uMarker = 100;
        for (const Step& step : aSteps)
        {
            QVERIFY(link->peer.Send(Report(0x2000, step.uState)));
            // A new marker for each step makes sure that this step's report has been handled
            // before its state and count are read.
            QVERIFY(Settle(*link, ++uMarker));
            QCOMPARE(link->channel.GetDeviceState(), step.uState);
            QCOMPARE(link->nReady.load(), step.nReadyAfter);
        }
        // Reports are not answered.
        QVERIFY(link->peer.StaysQuiet(100));
    }

    void answerInStateOneCallsReadyAtOnce()
    {
        auto link = Open();
        QVERIFY(link);
        QVERIFY(link->peer.Send(Answer(0x42, 1)));
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(), Sync(0x42).toHex());
        QTRY_COMPARE(link->nReady.load(), 1);
        // The device is in state 1 already, so the Sync is not followed by a Switch.
        QVERIFY(link->peer.StaysQuiet(200));
    }

    void timeStampFrameChangesWhatIsSent()
    {
        auto link = Open();
        QVERIFY(link);
        // Settle serves as the stimulus here: its time-stamp frame must change the value that
        // later outgoing frames carry, without calling the ready callback.
        QVERIFY(Settle(*link, 0x11223344));
        link->channel.SyncDeviceTimeStamp();
        link->channel.SwitchDeviceState(1);
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(), Sync(0x11223344).toHex());
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(), Switch(0x11223344, 1).toHex());
        QCOMPARE(link->nReady.load(), 0);
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        // Sizes of the leading pieces; what remains of the stream goes out last, and an empty list
        // sends it whole.
        QTest::addColumn<QVector<int>>("pieces");
        // The state after the stream. It is 0 in the rows where the only frame is dropped, since
        // that is what a new channel reports.
        QTest::addColumn<uint32_t>("state");
        QTest::addColumn<int>("ready");

        // The callback counts although the final state is 5: each report is handled on its own,
        // not just the last one in the buffer.
        QTest::newRow("two reports in one read") << Report(1, 1) + Report(2, 5) << QVector<int>{} << 5u << 1;
        QTest::newRow("report split 10 + rest") << Report(1, 1) << QVector<int>{10} << 1u << 1;
        // The length word occupies bytes 4 to 7, so a first piece of 6 bytes cuts it in half. The
        // second piece ends at byte 9, inside the command word.
        QTest::newRow("split in the length word") << Report(1, 1) << QVector<int>{6, 3} << 1u << 1;
        QTest::newRow("byte by byte") << Report(1, 1) << QVector<int>(Report(1, 1).size(), 1) << 1u << 1;
        // The body is laid out like a report of state 1. If the family were not checked, the ready
        // count would be 1 instead of 0.
        QTest::newRow("other family skipped whole")
            << LinkTestPeer::Frame(kCamera, {1, 0, 1, 0, 0}) + Report(1, 3) << QVector<int>{} << 3u << 0;
        QTest::newRow("client information family skipped")
            << LinkTestPeer::Frame(kClientInfo, {1, 0, 1, 0, 0}) + Report(1, 1) << QVector<int>{} << 1u << 1;
        QByteArray wrongLast = Report(1, 1);
        wrongLast[wrongLast.size() - 1] = 0;
        QTest::newRow("wrong last word dropped") << wrongLast << QVector<int>{} << 0u << 0;
        QByteArray wrongFirst = Report(1, 1);
        wrongFirst[3] = 0x00;  // 0x00FA0337: low bits still match, family bits not
        QTest::newRow("wrong first word dropped") << wrongFirst << QVector<int>{} << 0u << 0;
        QByteArray keepAliveShape = LinkTestPeer::Frame(kKeepAlive, {1, 0, 1, 0, 0});
        QTest::newRow("keep-alive family skipped") << keepAliveShape + Report(9, 4) << QVector<int>{} << 4u << 0;
        // List A promises 1000 pairs, the frame holds none.
        QTest::newRow("count beyond the frame")
            << LinkTestPeer::Frame(kState, {1, 5, 1, 1000, 0}) << QVector<int>{} << 0u << 0;
        // The pairs would run into the last word.
        QTest::newRow("entries reach the last word")
            << LinkTestPeer::Frame(kState, {1, 5, 1, 1, 3}) << QVector<int>{} << 0u << 0;
        // A frame with a wrong last word must not take its neighbour along: the report of state 6
        // behind it is still found.
        QTest::newRow("dropped frame, next one handled") << wrongLast + Report(1, 6) << QVector<int>{} << 6u << 0;
    }
    void framing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QVector<int>, pieces);
        QFETCH(uint32_t, state);
        QFETCH(int, ready);
        auto link = Open();
        QVERIFY(link);
        QVERIFY(link->peer.SendPieces(stream, pieces, 20));
        QVERIFY(Settle(*link, 77));
        QCOMPARE(link->channel.GetDeviceState(), state);
        QCOMPARE(link->nReady.load(), ready);
    }

    void droppedFrameWritesNothing()
    {
        auto link = Open();
        QVERIFY(link);
        QByteArray wrongLast = Report(1, 1);
        wrongLast[wrongLast.size() - 2] = 0x12;
        QVERIFY(link->peer.Send(wrongLast));
        QVERIFY(Settle(*link, 5));
        const QStringList lines = TakeLog();
        if (kWindowsBuild)
        {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
        }
        else
        {
            // Only the marker frame was taken.
            QCOMPARE(lines.filter("recv Command: ").size(), 1);
            QVERIFY(lines.contains("recv Command: 2"));
        }
    }

    void frameLengthsOutsideTheBuffer_data()
    {
        QTest::addColumn<uint32_t>("length");
        // The values 15 and 2050 sit right at the edges: a frame with a single body word has 16
        // bytes, and 2049 is the size of the receive buffer. The last value would wrap around if
        // it were added to an offset in 32 bits.
        QTest::newRow("0") << 0u;
        QTest::newRow("8") << 8u;
        QTest::newRow("15") << 15u;
        QTest::newRow("2050") << 2050u;
        QTest::newRow("0xFFFFFFFF") << 0xFFFFFFFFu;
    }
    void frameLengthsOutsideTheBuffer()
    {
        QFETCH(uint32_t, length);
        auto link = Open();
        QVERIFY(link);
        // The filler word 0x01010101 matches no frame family, so a search for the next frame start
        // passes over it to the report.
        QByteArray bad = LinkTestPeer::Le32(kState) + LinkTestPeer::Le32(length) + QByteArray(24, '\x01');
        // The frames right behind the bad bytes are handled, none is lost.
        QVERIFY(link->peer.Send(bad + Report(3, 1)));
        QVERIFY(Settle(*link, 1001));
        QCOMPARE(link->nReady.load(), 1);
    }

    // A refused length whose bytes arrive in two reads, split at every
    // point, then two reports: both reports are handled.
    void refusedLengthSplitAtEveryPoint_data()
    {
        QTest::addColumn<QByteArray>("bad");
        const QByteArray filler = QByteArray(24, '\x01');
        for (uint32_t uLength : {0u, 8u, 2050u, 4096u, 0xFFFFFFFFu})
            QTest::newRow(qPrintable(QString("length %1").arg(uLength)))
                << LinkTestPeer::Le32(kState) + LinkTestPeer::Le32(uLength) + filler;
        // Inside the bad bytes a word with the family bits and a plausible
        // length that never completes: it must not hold the reports back.
        QTest::newRow("chance header inside")
            << LinkTestPeer::Le32(kState) + LinkTestPeer::Le32(4096) + LinkTestPeer::Le32(kState)
                   + LinkTestPeer::Le32(2000) + filler;
        // A chance header whose length ends inside the reports.
        QTest::newRow("chance header over the reports")
            << LinkTestPeer::Le32(kState) + LinkTestPeer::Le32(4096) + LinkTestPeer::Le32(kCamera)
                   + LinkTestPeer::Le32(40);
        // The 13 bytes announce a frame of 32, and 4 zero bytes follow. Taken at its word, the
        // frame would reach 15 bytes into the first report and end on a wrong last word, so the
        // search has to resume inside it and not behind it.
        QTest::newRow("cut frame") << Report(1, 1).left(13) + LinkTestPeer::Le32(0);
    }
    void refusedLengthSplitAtEveryPoint()
    {
        QFETCH(QByteArray, bad);
        // The reports leave separate traces: the first sets entry (1, 3), the second entry (5, 4),
        // state 5 and time stamp 8. Losing either one is therefore visible. Each is 40 bytes long.
        const QByteArray reports = Report(7, 1, {3, 9}) + Report(8, 5, {4, 9});
        const QByteArray stream = bad + reports;
        // Plays the part of the receive loop with a fresh channel and no socket, so every split
        // point is reproduced exactly, without depending on how TCP delivers the bytes.
        const auto run = [](const QByteArray& bytes, const QVector<int>& pieces) {
            AndroidCommandChannel channel;
            unsigned char aBuffer[AndroidCommandChannel::kReceiveBufferSize];
            uint32_t uKept = 0;
            int nAt = 0;
            QVector<int> sizes = pieces;
            // The pieces cover the start of the stream; whatever they leave over becomes the final
            // read.
            int nRest = bytes.size();
            for (int n : pieces)
                nRest -= n;
            sizes << nRest;
            for (int n : sizes)
            {
                // ProcessReceived returns how many unfinished bytes it kept at the front of the
                // buffer. The next read has to be placed right behind them, and the same count
                // passed back in. The longest stream here is 120 bytes, so the copy stays within
                // the buffer.
                std::memcpy(aBuffer + uKept, bytes.constData() + nAt, static_cast<size_t>(n));
                nAt += n;
                uKept = channel.ProcessReceived(aBuffer, uKept, static_cast<uint32_t>(n));
            }
            // Nothing may be left in the buffer at the end, because the stream finishes with a
            // complete report.
            return channel.GetStateValue(1, 3) == 1 && channel.GetStateValue(5, 4) == 1
                && channel.GetDeviceState() == 5 && channel.GetDeviceTimeStamp() == 8 && uKept == 0;
        };
        for (int nSplit = 1; nSplit < stream.size(); ++nSplit)
            QVERIFY2(run(stream, {nSplit}), qPrintable(QString("split at %1").arg(nSplit)));
        // One piece fewer than there are bytes, since the remainder adds the last single byte.
        QVERIFY2(run(stream, QVector<int>(stream.size() - 1, 1)), "byte by byte");
    }

    void largestFrameFits()
    {
        // A report of exactly 2049 bytes, the size of the receive buffer, is
        // still received: 252 pairs make 2048 bytes, one more byte of body.
        auto link = Open();
        QVERIFY(link);
        QVector<uint32_t> pairs;
        // The keys run through 1 to 22 again and again, so each column checked below is filled.
        // 252 pairs are 504 words, and the 8 other words bring the frame to 512 words.
        for (uint32_t i = 0; i < 252; ++i)
            pairs << (i % 22) + 1 << 9;
        QByteArray frame = Report(4, 1, pairs);
        QCOMPARE(frame.size(), 2048);
        // The extra byte goes in before the last word, which must stay at the very end. The length
        // word is then raised to match; otherwise the last word would be looked for one byte too
        // early.
        frame.insert(frame.size() - 4, QByteArray(1, '\0'));
        frame.replace(4, 4, LinkTestPeer::Le32(2049));
        QVERIFY(link->peer.Send(frame));
        QTRY_COMPARE(link->nReady.load(), 1);
        for (uint32_t uKey = 1; uKey <= 22; ++uKey)
            QCOMPARE(link->channel.GetStateValue(1, uKey), 1u);
        // Key 0 was not in the list and stays unset.
        QCOMPARE(link->channel.GetStateValue(1, 0), 0u);
    }

    void stateTableEntries()
    {
        auto link = Open();
        QVERIFY(link);
        // Pairs of the reported state 2, triples naming other states, some outside the table.
        QVERIFY(link->peer.Send(Report(1, 2, {5, 99, 23, 1, 22, 0}, {3, 4, 0, 11, 22, 0, 12, 1, 0, 0xFFFFFFFF, 0, 0, 4, 0xFFFFFFFF, 0})));
        QVERIFY(Settle(*link, 50));
        QCOMPARE(link->channel.GetDeviceState(), 2u);
        QCOMPARE(link->channel.GetStateValue(2, 5), 1u);
        QCOMPARE(link->channel.GetStateValue(2, 22), 1u);
        QCOMPARE(link->channel.GetStateValue(3, 4), 1u);
        QCOMPARE(link->channel.GetStateValue(11, 22), 1u);
        QCOMPARE(link->channel.GetStateValue(2, 6), 0u);
        QCOMPARE(link->channel.GetStateValue(4, 0), 0u);
        // A reported state outside the table is kept as the state, its pairs are not recorded.
        QVERIFY(link->peer.Send(Report(1, 12, {1, 1})));
        // The triple is still recorded under state 1, although the answer's own state lies outside
        // the table. That state is not 1, so the Switch follows the Sync as usual.
        QVERIFY(link->peer.Send(Answer(1, 0xFFFFFFFF, {1, 7, 0})));
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(), Sync(1).toHex());
        QCOMPARE(link->peer.ReadFrameSkippingKeepAlive().toHex(), Switch(1, 1).toHex());
        QVERIFY(Settle(*link, 51));
        QCOMPARE(link->channel.GetDeviceState(), 0xFFFFFFFFu);
        QCOMPARE(link->channel.GetStateValue(1, 7), 1u);
        // The pair {1, 1} came with state 12 and must not turn up under another state.
        QCOMPARE(link->channel.GetStateValue(1, 1), 0u);
    }

    void closeIsBounded_data()
    {
        QTest::addColumn<bool>("peerGone");
        QTest::newRow("peer silent") << false;
        QTest::newRow("peer gone") << true;
    }
    void closeIsBounded()
    {
        QFETCH(bool, peerGone);
        auto link = Open();
        QVERIFY(link);
        // The listener is closed as well, so that an attempt to reconnect finds nobody.
        if (peerGone)
        {
            link->peer.CloseClient();
            link->peer.CloseListener();
        }
        QThread::msleep(200);
        QElapsedTimer timer;
        timer.start();
        link->channel.Close();
        // Nominally 10 ms; a reconnect attempt in the Windows build is bounded too.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!link->channel.IsConnected());
    }

    void peerGoneDoesNotSpin()
    {
        auto link = Open();
        QVERIFY(link);
        link->peer.CloseClient();
        // Gives the receive loop time to notice the end of the stream, so the first sample is
        // taken after the connection's closing work.
        QThread::msleep(100);
        const double dBefore = ProcessCpuSeconds();
        QThread::msleep(1000);
        const double dUsed = ProcessCpuSeconds() - dBefore;
        // A loop spinning on the always-readable end of stream would use a whole second.
        QVERIFY2(dUsed < 0.4, qPrintable(QString::number(dUsed)));
        link->channel.Close();
    }

    // An abort (a camera being closed) ends every wait at once: the receive
    // loop must end then, not spin on them until Close joins it.
    void abortedChannelDoesNotSpin()
    {
        auto link = Open();
        QVERIFY(link);
        link->channel.Abort();
        QThread::msleep(100);
        const double dBefore = ProcessCpuSeconds();
        QThread::msleep(1000);
        const double dUsed = ProcessCpuSeconds() - dBefore;
        QVERIFY2(dUsed < 0.1, qPrintable(QString::number(dUsed)));
        link->channel.Close();
    }

    // A control button may send while the channel connects: both reach the
    // socket's descriptor and flags only under the send lock (checked with
    // ThreadSanitizer, scripts/tsan).
    void sendWhileConnecting()
    {
        LinkTestPeer peer;
        AndroidCommandChannel channel;
        std::atomic<bool> bStop{false};
        std::atomic<int> nSent{0};
        std::thread sender([&] {
            while (!bStop)
            {
                if (channel.SendCameraCommand(8, 0))
                    ++nSent;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // For these 20 ms the sender runs against a channel that is not connected, so its attempts
        // overlap the start of Connect.
        QThread::msleep(20);
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), nullptr));
        QVERIFY(peer.Accept());
        // At least one send has to succeed, which shows that the sender really ran against the
        // open connection.
        QTRY_VERIFY(nSent > 0);
        bStop = true;
        // The thread uses the channel and the counters by reference, so it is joined before Close
        // and before they go out of scope.
        sender.join();
        channel.Close();
    }

    // The owner learns once that the device has gone; its own Close is no loss.
    void lossIsReportedOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("peer closes") << "close";
        QTest::newRow("peer resets") << "reset";
        QTest::newRow("closed by the owner") << "owner";
    }
    void lossIsReportedOnce()
    {
        QFETCH(QString, how);
        LinkTestPeer peer;
        AndroidCommandChannel channel;
        std::atomic<int> nLost{0};
        // The fourth argument is the loss callback, separate from the ready callback, which is
        // null here.
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), nullptr, [&nLost] { ++nLost; }));
        QVERIFY(peer.Accept());
        if (how == "close")
            peer.CloseClient();
        else if (how == "reset")
            peer.ResetClient();
        else
            channel.Close();
        if (how != "owner")
            QTRY_COMPARE(nLost.load(), 1);
        // Leaves time for a wrong second report to arrive before the count is checked for the last
        // time.
        QThread::msleep(kWindowsBuild ? 300 : 100);
        // In the owner row this is the second Close in a row, and it must not count as a loss
        // either.
        channel.Close();
        QCOMPARE(nLost.load(), how == "owner" ? 0 : 1);
    }

    void connectAgainAfterClose()
    {
        auto link = Open();
        QVERIFY(link);
        QVERIFY(link->peer.Send(Report(1, 1)));
        QTRY_COMPARE(link->nReady.load(), 1);
        link->channel.Close();
        std::atomic<int> nSecond{0};
        QVERIFY(link->channel.Connect("127.0.0.1", link->peer.Port(), [&nSecond] { ++nSecond; }));
        QVERIFY(link->peer.Accept());
        // The state survives Close: a report of 1 is no transition.
        QVERIFY(link->peer.Send(Report(2, 1)));
        QVERIFY(Settle(*link, 9));
        QCOMPARE(nSecond.load(), 0);
        // Leaving state 1 and coming back is a transition, so the callback of the second Connect
        // runs. The first link's count stays at 1, which shows that the new callback replaced the
        // old one.
        QVERIFY(link->peer.Send(Report(2, 0) + Report(3, 1)));
        QTRY_COMPARE(nSecond.load(), 1);
        QCOMPARE(link->nReady.load(), 1);
        // nSecond is destroyed before the link because it was declared later, so the channel is
        // closed while the counter its callback uses still exists.
        link->channel.Close();
    }

    void keepAlive()
    {
        auto link = Open();
        QVERIFY(link);
        QElapsedTimer timer;
        timer.start();
        if (!kWindowsBuild)
        {
            // The macOS build never sends one by itself.
            QByteArray all = link->peer.ReadExactly(16, 4500);
            QVERIFY2(all.isEmpty(), all.toHex().constData());
            return;
        }
        const QByteArray first = link->peer.ReadFrame(2000);
        QCOMPARE(first.size(), 16);
        QCOMPARE(LinkTestPeer::Word(first, 0), kKeepAlive);
        QVERIFY(timer.elapsed() < 1500);
        const uint32_t uNow = static_cast<uint32_t>(std::time(nullptr));
        const uint32_t uSent = LinkTestPeer::Word(first, 8);
        // The subtraction is unsigned: a stamp of 999 against a clock of 1000 gives 1 and passes,
        // while a stamp of 1001 wraps to 0xFFFFFFFF and fails. A stamp from the future is thus
        // refused too.
        QVERIFY(uNow - uSent <= 2);
        QCOMPARE(first.toHex(), LinkTestPeer::Frame(kKeepAlive, {uSent}).toHex());
        timer.restart();
        const QByteArray second = link->peer.ReadFrame(9000);
        const qint64 nInterval = timer.elapsed();
        QCOMPARE(second.size(), 16);
        QCOMPARE(LinkTestPeer::Word(second, 0), kKeepAlive);
        // At least 4 s of the clock apart; a pass delayed by load may add one.
        const uint32_t uDelta = LinkTestPeer::Word(second, 8) - uSent;
        // The stamps are whole seconds, so a difference of 4 can mean little more than 3 s: a
        // frame sent at 10.9 is stamped 10, one sent at 14.0 is stamped 14, and 3.1 s lie between
        // them.
        QVERIFY2(uDelta == 4 || uDelta == 5, qPrintable(QString::number(uDelta)));
        // Whole seconds: between 3 and 4 s apart; generous for a loaded machine.
        QVERIFY2(nInterval > 2500 && nInterval < 7000, qPrintable(QString::number(nInterval)));
        // The Windows build's command channel writes no debug lines.
        const QStringList lines = TakeLog();
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    }

    void peerDropsConnection()
    {
        auto link = Open();
        QVERIFY(link);
        if (kWindowsBuild)
        {
            // Let the first keep-alive go out on this connection.
            QCOMPARE(LinkTestPeer::Word(link->peer.ReadFrame(), 0), kKeepAlive);
        }
        // A reset makes the next write fail. After an orderly close the first write could still
        // succeed locally, and the retry would not be exercised.
        link->peer.ResetClient();
        QThread::msleep(200);
        const bool bSent = link->channel.SendCameraCommand(8, 0);
        const bool bReconnected = link->peer.Accept(1000);
        if (!kWindowsBuild)
        {
            // macOS: the failure is reported, no reconnect.
            QVERIFY(!bSent);
            QVERIFY(!bReconnected);
            return;
        }
        QVERIFY(bSent);
        QVERIFY(bReconnected);
        // The frame whose write failed is written again on the new connection.
        const QByteArray frame = link->peer.ReadFrameSkippingKeepAlive();
        QCOMPARE(frame.toHex(), Hex("3403fa7f 14000000 08000000 00000000 cbfc0580").toHex());
        // And the receive loop reads the new connection.
        QVERIFY(link->peer.Send(Report(1, 1)));
        QTRY_COMPARE(link->nReady.load(), 1);
    }

    void reconnectAttemptsEnd()
    {
        if (!kWindowsBuild)
            QSKIP("only the Windows build reconnects");
        auto link = Open();
        QVERIFY(link);
        link->peer.CloseClient();
        link->peer.CloseListener();
        QElapsedTimer timer;
        timer.start();
        int nResult = 0;
        // After an orderly close the first writes may still be accepted by the local socket, so
        // the frame is sent repeatedly until Send returns -1. The limit of 20 keeps the loop
        // finite.
        for (int i = 0; i < 20 && nResult != -1; ++i)
        {
            static const unsigned char aFrame[] = {0x34, 0x03, 0xfa, 0x7f, 0x14, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0xcb, 0xfc, 0x05, 0x80};
            nResult = link->channel.Send(aFrame, sizeof(aFrame));
            QThread::msleep(20);
        }
        QCOMPARE(nResult, -1);
        QVERIFY(timer.elapsed() < 5000);
        // Without a connection the camera command is refused at once.
        timer.restart();
        QVERIFY(!link->channel.SendCameraCommand(6, 0));
        QVERIFY(timer.elapsed() < 1000);
        link->channel.Close();
    }
};

// Runs the slots with a core application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCommandChannel)
#include "tst_commandchannel.moc"
