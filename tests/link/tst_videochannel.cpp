/*
 * Tests how a byte stream is cut into payload units, first on AndroidVideoFramer alone and then
 * through AndroidVideoChannel on a loopback socket. Unit and Pattern build the stream, Feed or a
 * LinkTestPeer delivers it in chosen pieces, and a Units object collects the payloads that the
 * callback hands over. The socket tests run in a fixed order: Connect, then Accept, then send,
 * then wait for the count or for a set time. Units arrive while the test thread waits, so the
 * tests poll the count instead of expecting it right after a send. Further tests bound the time
 * Close takes and the processor time a dead connection uses.
 */
#include "Camera/AndroidVideoChannel.h"

#include "LinkTestPeer.h"
#include "TestUnits.h"

#include <QtTest>

#include <sys/resource.h>

#include <cstring>
#include <mutex>

namespace
{
// A unit as the device frames it: header with N at offset 16, payload, trailer.
QByteArray Unit(const QByteArray& payload, uint32_t uLength)
{
    // The filler is not zero, so a length read from the wrong offset cannot pass for an empty
    // unit. Replacing four bytes with four keeps the header at 32.
    QByteArray header(32, '\xA5');
    header.replace(16, 4, LinkTestPeer::Le32(uLength));
    // A unit takes 32 + payload + 4 bytes: 1036 for a payload of 1000, 36 for an empty one.
    return header + payload + QByteArray("\xDE\xAD\xBE\xEF", 4);
}
// The declared length matches the payload here; the overload above lets a test declare a length
// that the payload does not have.
QByteArray Unit(const QByteArray& payload)
{
    return Unit(payload, static_cast<uint32_t>(payload.size()));
}
QByteArray Pattern(int nSize, int nSeed)
{
    QByteArray data(nSize, 0);
    // 7 is odd, so the values repeat only after 256 bytes and a shifted or lost byte shows up. The
    // seed moves the start: Pattern(10, 2) begins 26, 33, 40.
    for (int i = 0; i < nSize; ++i)
        data[i] = static_cast<char>((i * 7 + nSeed * 13) & 0xFF);
    return data;
}

// User plus system time over all threads of the process, so a spinning receive thread counts even
// while the test thread sleeps.
double ProcessCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using testunits::Units;

// Feeds bytes to a framer the way the receive loop does, in the given pieces.
void Feed(AndroidVideoFramer& framer, const QByteArray& stream, const QVector<int>& pieces,
          const AndroidVideoFramer::UnitCallback& fnCallback)
{
    // Precondition: the pieces must not add up to more than the stream, because a piece is not cut
    // to what is left of it.
    int nPos = 0;
    int nPiece = 0;
    while (nPos < stream.size())
    {
        // Once the listed pieces are used up, the rest goes as one piece, so an empty list means
        // the whole stream at once.
        int nLeft = nPiece < pieces.size() ? pieces[nPiece++] : stream.size() - nPos;
        // One piece may take several reads: each read is bounded by the framer's room.
        while (nLeft > 0 && !framer.IsBroken())
        {
            // The room is asked for again before each read because OnBytesRead changes it. A
            // broken framer reports 0 room, so without the IsBroken check this loop would stop
            // advancing and never end.
            const int nRead = std::min<int>(nLeft, static_cast<int>(framer.GetReadRoom()));
            std::memcpy(framer.GetReadTarget(), stream.constData() + nPos, static_cast<size_t>(nRead));
            framer.OnBytesRead(static_cast<uint32_t>(nRead), fnCallback);
            nPos += nRead;
            nLeft -= nRead;
        }
        // Bytes after a refused header are dropped, as the framer takes no more until Reset.
        if (framer.IsBroken())
            return;
    }
}
} // namespace

class TestVideoChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("pavilux.socket.debug=false");
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QVector<int>>("pieces");
        QTest::addColumn<QList<QByteArray>>("expected");

        const QByteArray unit1000 = Pattern(1000, 1);
        QTest::newRow("N 1000 whole") << Unit(unit1000) << QVector<int>{} << QList<QByteArray>{unit1000};
        // 1 + 31 ends exactly at the header, and 500 + 504 covers the payload of 1000 and the
        // trailer of 4.
        QTest::newRow("N 1000 in 1, 31, 500, 504")
            << Unit(unit1000) << QVector<int>{1, 31, 500, 504} << QList<QByteArray>{unit1000};
        QTest::newRow("N 1000 byte by byte")
            << Unit(unit1000) << QVector<int>(1036, 1) << QList<QByteArray>{unit1000};
        const QByteArray a = Pattern(10, 2);
        const QByteArray b = Pattern(333, 3);
        QTest::newRow("two units in one piece") << Unit(a) + Unit(b) << QVector<int>{} << QList<QByteArray>{a, b};
        QTest::newRow("N 0") << Unit(QByteArray()) << QVector<int>{} << QList<QByteArray>{QByteArray()};
        // The units take 46, 36 and 369 bytes. The cuts at 20, 50 and 90 fall inside the first,
        // second and third header.
        QTest::newRow("N 0 between units")
            << Unit(a) + Unit(QByteArray()) + Unit(b) << QVector<int>{20, 30, 40} << QList<QByteArray>{a, QByteArray(), b};
        // 45 of 46 bytes: a complete payload is held back until the last trailer byte is in.
        QTest::newRow("trailer missing: nothing yet")
            << Unit(a).left(32 + 10 + 3) << QVector<int>{} << QList<QByteArray>{};
        // The smallest length that must be refused; largestUnitAccepted covers the limit itself.
        QTest::newRow("length above the limit")
            << Unit(a, AndroidVideoFramer::kMaxPayload + 1) << QVector<int>{} << QList<QByteArray>{};
        // Adding the trailer to this length in 32 bits would wrap to 3. The valid unit behind it
        // stays undelivered too: the framer does not search for the next header.
        QTest::newRow("length 0xFFFFFFFF") << Unit(a, 0xFFFFFFFFu) + Unit(b) << QVector<int>{} << QList<QByteArray>{};
    }
    void framing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QVector<int>, pieces);
        QFETCH(QList<QByteArray>, expected);
        AndroidVideoFramer framer;
        Units units;
        Feed(framer, stream, pieces, units.Callback());
        QCOMPARE(units.list, expected);
    }

    void oversizedHeaderAllocatesNothing()
    {
        AndroidVideoFramer framer;
        Units units;
        Feed(framer, Unit(Pattern(8, 1), 0xFFFFFFF0u), {}, units.Callback());
        QVERIFY(framer.IsBroken());
        // The length is refused before a buffer is made for it, so a bad header costs no memory.
        QCOMPARE(framer.GetPayloadCapacity(), 0);
        QCOMPARE(framer.GetReadRoom(), 0u);
        // A new connection starts over.
        framer.Reset();
        Feed(framer, Unit(Pattern(8, 1)), {}, units.Callback());
        QCOMPARE(units.Count(), 1);
    }

    void largestUnitAccepted()
    {
        AndroidVideoFramer framer;
        Units units;
        // Feeding the header alone is enough to see whether the length is accepted, without
        // building a payload of the maximum size.
        QByteArray header(32, 0);
        header.replace(16, 4, LinkTestPeer::Le32(AndroidVideoFramer::kMaxPayload));
        Feed(framer, header, {}, units.Callback());
        QVERIFY(!framer.IsBroken());
        // After the header the framer asks for payload and trailer together.
        QCOMPARE(framer.GetReadRoom(), AndroidVideoFramer::kMaxPayload + 4);
    }

    void capacityKeptAfterLargeUnit()
    {
        AndroidVideoFramer framer;
        Units units;
        Feed(framer, Unit(Pattern(100000, 4)), {}, units.Callback());
        // 100000 bytes of payload plus 4 of trailer. The small unit that follows reuses this
        // buffer, yet must be delivered with its own 10 bytes and not with the capacity.
        QCOMPARE(framer.GetPayloadCapacity(), 100004);
        Feed(framer, Unit(Pattern(10, 5)), {}, units.Callback());
        QCOMPARE(framer.GetPayloadCapacity(), 100004);
        QCOMPARE(units.Count(), 2);
        QCOMPARE(units.At(1), Pattern(10, 5));
    }

    // The same through a socket, with the pieces in separate writes.
    void overSocket_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QVector<int>>("pieces");
        QTest::addColumn<QList<QByteArray>>("expected");
        const QByteArray unit1000 = Pattern(1000, 6);
        QTest::newRow("1, 31, 500, 504") << Unit(unit1000) << QVector<int>{1, 31, 500, 504} << QList<QByteArray>{unit1000};
        // The first 20 bytes already contain the length at offsets 16 to 19, but the header is
        // complete only with the other 12.
        QTest::newRow("header split 20 + 12, then payload")
            << Unit(unit1000) << QVector<int>{20, 12, 1004} << QList<QByteArray>{unit1000};
        const QByteArray a = Pattern(10, 7);
        const QByteArray b = Pattern(5000, 8);
        QTest::newRow("two units in one segment") << Unit(a) + Unit(b) << QVector<int>{} << QList<QByteArray>{a, b};
        QTest::newRow("N 0") << Unit(QByteArray()) + Unit(a) << QVector<int>{} << QList<QByteArray>{QByteArray(), a};
        QTest::newRow("large unit") << Unit(Pattern(300000, 9)) << QVector<int>{} << QList<QByteArray>{Pattern(300000, 9)};
    }
    void overSocket()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QVector<int>, pieces);
        QFETCH(QList<QByteArray>, expected);
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        // Connect returns before Accept runs on this same thread: the system completes the
        // connection in the listening socket's queue.
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        QVERIFY(peer.SendPieces(stream, pieces, 30));
        QTRY_COMPARE(units.Count(), expected.size());
        // The count has been reached; the pause gives surplus units time to arrive, so the
        // comparison below would catch them.
        QThread::msleep(50);
        // Close joins the receive loop, so the list is no longer being written when it is
        // compared.
        channel.Close();
        QCOMPARE(units.list, expected);
    }

    void capacityKeptOverSocket()
    {
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        QVERIFY(peer.Send(Unit(Pattern(100000, 1)) + Unit(Pattern(10, 2))));
        QTRY_COMPARE(units.Count(), 2);
        channel.Close();
        // The buffer outlives Close, so its size can still be read here.
        QCOMPARE(channel.GetPayloadCapacity(), 100004);
        QCOMPARE(units.At(1), Pattern(10, 2));
    }

    void closeMidPayloadThenConnectStartsWithHeader()
    {
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        // The header and 300 payload bytes arrive, and the receive loop is left waiting for 704
        // more.
        QVERIFY(peer.Send(Unit(Pattern(1000, 1)).left(32 + 300)));
        QThread::msleep(150);
        QElapsedTimer timer;
        timer.start();
        channel.Close();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!channel.IsConnected());

        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        const QByteArray fresh = Pattern(5, 3);
        // This unit has 41 bytes. Had the old framing state survived, they would count towards the
        // missing 704 and no unit would be delivered.
        QVERIFY(peer.Send(Unit(fresh)));
        QTRY_COMPARE(units.Count(), 1);
        QCOMPARE(units.At(0), fresh);
        channel.Close();
    }

    void closeIsBounded_data()
    {
        QTest::addColumn<int>("sent");  // bytes of a 1036-byte unit sent before Close
        QTest::addColumn<bool>("peerGone");
        QTest::newRow("silent, awaiting a header") << 0 << false;
        // Exactly one header: the loop has moved on to waiting for the payload when Close comes.
        QTest::newRow("silent right after a header") << 32 << false;
        QTest::newRow("silent mid payload") << 500 << false;
        QTest::newRow("gone mid payload") << 500 << true;
    }
    void closeIsBounded()
    {
        QFETCH(int, sent);
        QFETCH(bool, peerGone);
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        if (sent > 0)
            QVERIFY(peer.Send(Unit(Pattern(1000, 1)).left(sent)));
        if (peerGone)
            peer.CloseClient();
        // Gives the receive loop time to take what was sent and reach its next wait, or to notice
        // the closed peer.
        QThread::msleep(150);
        QElapsedTimer timer;
        timer.start();
        channel.Close();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // A unit cut off by Close is discarded, not delivered in part.
        QCOMPARE(units.Count(), 0);
    }

    // An abort ends every wait at once: the receive loop must end then, not
    // spin on them until Close joins it.
    void abortedChannelDoesNotSpin()
    {
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        channel.Abort();
        // Time for the loop to end, so that its shutdown is not part of the second measured below.
        QThread::msleep(100);
        rusage before = {};
        getrusage(RUSAGE_SELF, &before);
        QThread::msleep(1000);
        rusage after = {};
        getrusage(RUSAGE_SELF, &after);
        auto seconds = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        const double dUsed = seconds(after) - seconds(before);
        // One spinning thread would use about 1 s of processor time in this second.
        QVERIFY2(dUsed < 0.1, qPrintable(QString::number(dUsed)));
        channel.Close();
    }

    void connectRefusals()
    {
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        QVERIFY(!channel.Connect(nullptr, peer.Port(), units.Callback()));
        QVERIFY(!channel.Connect("", peer.Port(), units.Callback()));
        QVERIFY(!channel.Connect("127.0.0.1", 0, units.Callback()));
        uint16_t uFreePort;
        {
            // A port that had a listener a moment ago and has none after this block, so connecting
            // to it is refused.
            LinkTestPeer gone;
            uFreePort = gone.Port();
        }
        QVERIFY(!channel.Connect("127.0.0.1", uFreePort, units.Callback()));
        QVERIFY(!channel.IsConnected());

        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        // A second Connect is refused and the stream keeps running.
        QVERIFY(!channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        // The refused Connect must not have opened a second connection either.
        QVERIFY(!peer.Accept(200));
        QVERIFY(peer.Send(Unit(Pattern(64, 1))));
        QTRY_COMPARE(units.Count(), 1);
        QCOMPARE(units.At(0), Pattern(64, 1));
    }

    void oversizedLengthGivesUpTheStream()
    {
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        QVERIFY(peer.Send(Unit(Pattern(10, 1), 0xFFFFFFFFu) + Unit(Pattern(10, 2))));
        // No unit is expected, so there is no count to poll for, and a fixed wait takes its place.
        QThread::msleep(300);
        QCOMPARE(units.Count(), 0);
        channel.Close();
        QCOMPARE(channel.GetPayloadCapacity(), 0);
        // The next connection is framed afresh.
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        QVERIFY(peer.Send(Unit(Pattern(10, 3))));
        QTRY_COMPARE(units.Count(), 1);
        QCOMPARE(units.At(0), Pattern(10, 3));
    }

    void peerGoneDoesNotSpin()
    {
        LinkTestPeer peer;
        AndroidVideoChannel channel;
        Units units;
        QVERIFY(channel.Connect("127.0.0.1", peer.Port(), units.Callback()));
        QVERIFY(peer.Accept());
        // Sent before the peer closes, so this unit must still be delivered ahead of the end of
        // the stream.
        QVERIFY(peer.Send(Unit(Pattern(10, 1))));
        peer.CloseClient();
        QTRY_COMPARE(units.Count(), 1);
        QThread::msleep(100);
        const double dBefore = ProcessCpuSeconds();
        QThread::msleep(1000);
        const double dUsed = ProcessCpuSeconds() - dBefore;
        // A loop that kept reading at the end of the stream would use close to the full second.
        QVERIFY2(dUsed < 0.4, qPrintable(QString::number(dUsed)));
        channel.Close();
    }
};

// Runs with a core application object, so no display is needed.
QTEST_GUILESS_MAIN(TestVideoChannel)
#include "tst_videochannel.moc"
