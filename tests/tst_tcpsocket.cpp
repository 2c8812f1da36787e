/*
 * Drives a TCP socket wrapper over the loopback address against a scripted peer and checks what
 * each call reports. The tests cover refused connects, reuse of one object after a failure or a
 * close, read timeouts, end of stream, and writes to a peer that has gone. Each test builds its
 * own sockets and peers, so only the logging filter and the signal setting from initTestCase are
 * shared.
 */
#include "Camera/TcpSocket.h"

#include "LinkTestPeer.h"

#include <QtTest>

#include <csignal>

class TestTcpSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Only the debug level of this category is switched off; its warnings still reach the test
        // output.
        QLoggingCategory::setFilterRules("pavilux.socket.debug=false");
        // The default action: a broken-pipe signal would end this test.
        std::signal(SIGPIPE, SIG_DFL);
    }

    // Each row spoils one argument. The bad addresses go with the port of a live listener, so only
    // the address can cause the refusal.
    void connectRefusals_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("usePeerPort");
        QTest::newRow("port 0") << QByteArray("127.0.0.1") << false;
        QTest::newRow("empty address") << QByteArray("") << true;
        QTest::newRow("host name") << QByteArray("localhost") << true;
        // Starts with a complete dotted address, so a parser that stops after the fourth number
        // would wrongly accept it.
        QTest::newRow("not an address") << QByteArray("127.0.0.1.5x") << true;
    }
    void connectRefusals()
    {
        QFETCH(QByteArray, address);
        QFETCH(bool, usePeerPort);
        LinkTestPeer peer;
        TcpSocket socket;
        QVERIFY(!socket.Connect(address.constData(), usePeerPort ? peer.Port() : 0));
        QVERIFY(!socket.IsConnected());
        QVERIFY(!socket.CanRead(0));
        // No descriptor was left behind: the same object connects afterwards.
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(peer.Accept());
    }

    void connectNullAddress()
    {
        TcpSocket socket;
        QVERIFY(!socket.Connect(nullptr, 5000));
        QVERIFY(!socket.IsConnected());
    }

    void connectWithoutListenerThenAgain()
    {
        uint16_t uFreePort;
        {
            // The inner block destroys this peer before the connect below; the test relies on its
            // port then having no listener.
            LinkTestPeer gone;
            uFreePort = gone.Port();
        }
        TcpSocket socket;
        QVERIFY(!socket.Connect("127.0.0.1", uFreePort));
        QVERIFY(!socket.IsConnected());
        // Made only after the refused attempt: an earlier peer could be given the port just
        // released and turn the refusal into a success.
        LinkTestPeer peer;
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(socket.IsConnected());
    }

    void secondConnectKeepsFirst()
    {
        LinkTestPeer peer;
        LinkTestPeer other;
        TcpSocket socket;
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(peer.Accept());
        QVERIFY(!socket.Connect("127.0.0.1", other.Port()));
        QVERIFY(!other.Accept(200));
        QCOMPARE(socket.Write("hello", 5), 5);
        QCOMPARE(peer.ReadExactly(5), QByteArray("hello"));
        QVERIFY(peer.Send("back"));
        QVERIFY(socket.CanRead(1000));
        // Larger than the message, so a result of 4 shows that Read returns what has arrived
        // instead of waiting for 8 bytes.
        char aBuffer[8] = {};
        QCOMPARE(socket.Read(aBuffer, sizeof(aBuffer)), 4);
        QCOMPARE(QByteArray(aBuffer, 4), QByteArray("back"));
    }

    void canReadWaitsForItsTimeOut_data()
    {
        QTest::addColumn<int>("timeoutMs");
        // One value lies below a second and one above. If 1500 ms lost its whole second, the wait
        // would be about 500 ms and miss the lower bound of 1495.
        QTest::newRow("40 ms") << 40;
        QTest::newRow("1500 ms") << 1500;
    }
    void canReadWaitsForItsTimeOut()
    {
        QFETCH(int, timeoutMs);
        LinkTestPeer peer;
        TcpSocket socket;
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(peer.Accept());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!socket.CanRead(static_cast<unsigned>(timeoutMs)));
        const qint64 nElapsed = timer.elapsed();
        // Lower bound tight (the wait must not end early), upper bound loose.
        QVERIFY2(nElapsed >= timeoutMs - 5, qPrintable(QString::number(nElapsed)));
        QVERIFY2(nElapsed < timeoutMs + 2000, qPrintable(QString::number(nElapsed)));
    }

    void canReadWithoutDescriptorReturnsAtOnce()
    {
        TcpSocket socket;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!socket.CanRead(1500));
        QVERIFY(timer.elapsed() < 500);
        char aByte;
        // -1 means there is no connection; 0 is kept for end of stream, as endOfStreamIsReadable
        // expects.
        QCOMPARE(socket.Read(&aByte, 1), -1);
        QCOMPARE(socket.Write("x", 1), -1);
    }

    void endOfStreamIsReadable()
    {
        LinkTestPeer peer;
        TcpSocket socket;
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(peer.Accept());
        peer.CloseClient();
        // An orderly close counts as readable, so the wait ends early and the following Read
        // reports it with 0.
        QVERIFY(socket.CanRead(2000));
        char aBuffer[4];
        QCOMPARE(socket.Read(aBuffer, sizeof(aBuffer)), 0);
    }

    void writeToClosedPeerFailsWithoutSignal()
    {
        LinkTestPeer peer;
        TcpSocket socket;
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(peer.Accept());
        peer.CloseClient();
        peer.CloseListener();
        // The first write may still be accepted; the reset that answers it
        // makes a later one fail. Reaching the end proves no SIGPIPE came.
        int nResult = 0;
        // At most 50 rounds with 20 ms pauses, about one second, which gives the reset time to
        // arrive between writes.
        for (int i = 0; i < 50 && nResult != -1; ++i)
        {
            nResult = socket.Write("ping", 4);
            QThread::msleep(20);
        }
        QCOMPARE(nResult, -1);
    }

    void closeThenConnectAgain()
    {
        LinkTestPeer peer;
        TcpSocket socket;
        // No Accept is needed here: the system completes the handshake for a listening port by
        // itself.
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        socket.Close();
        QVERIFY(!socket.IsConnected());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!socket.CanRead(1000));
        QVERIFY(timer.elapsed() < 500);
        socket.Close();  // twice is harmless
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(socket.IsConnected());
    }
};

// No window system is needed. The moc include below is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestTcpSocket)
#include "tst_tcpsocket.moc"
