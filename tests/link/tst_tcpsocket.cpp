#include "Camera/TcpSocket.h"

#include "LinkTestPeer.h"

#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

extern char** environ;

namespace
{
// Runs a blocking call on a thread of its own; the state outlives a call
// that never returns, so a hung call fails the test instead of hanging it.
struct BackgroundCall
{
    std::atomic<bool> bDone{false};
    std::atomic<bool> bResult{false};
    QElapsedTimer timer;

    static std::shared_ptr<BackgroundCall> Start(std::function<bool()> fnCall)
    {
        auto pCall = std::make_shared<BackgroundCall>();
        pCall->timer.start();
        std::thread([pCall, fnCall] {
            pCall->bResult = fnCall();
            pCall->bDone = true;
        }).detach();
        return pCall;
    }
    bool Wait(int nTimeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!bDone && waited.elapsed() < nTimeoutMs)
            QThread::msleep(2);
        return bDone;
    }
};

// Takes its time, as a handler may: a connection that completes meanwhile
// must still count as made.
void SlowSignalHandler(int)
{
    const timespec pause = {0, 3 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}
} // namespace

class TestTcpSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("pavilux.socket.debug=false");
        // The default action: a broken-pipe signal would end this test.
        std::signal(SIGPIPE, SIG_DFL);
    }

    void connectRefusals_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("usePeerPort");
        QTest::newRow("port 0") << QByteArray("127.0.0.1") << false;
        QTest::newRow("empty address") << QByteArray("") << true;
        QTest::newRow("host name") << QByteArray("localhost") << true;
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
            LinkTestPeer gone;
            uFreePort = gone.Port();
        }
        TcpSocket socket;
        QVERIFY(!socket.Connect("127.0.0.1", uFreePort));
        QVERIFY(!socket.IsConnected());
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
        char aBuffer[8] = {};
        QCOMPARE(socket.Read(aBuffer, sizeof(aBuffer)), 4);
        QCOMPARE(QByteArray(aBuffer, 4), QByteArray("back"));
    }

    void canReadWaitsForItsTimeOut_data()
    {
        QTest::addColumn<int>("timeoutMs");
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
        for (int i = 0; i < 50 && nResult != -1; ++i)
        {
            nResult = socket.Write("ping", 4);
            QThread::msleep(20);
        }
        QCOMPARE(nResult, -1);
    }

    void connectToFullListenerEndsAfterItsTimeOut()
    {
        FullListener listener;
        QVERIFY2(listener.IsFull(), "the loopback accept queue could not be filled");
        auto pSocket = std::make_shared<TcpSocket>();
        const uint16_t uPort = listener.Port();
        auto pCall = BackgroundCall::Start([pSocket, uPort] { return pSocket->Connect("127.0.0.1", uPort); });
        QVERIFY2(pCall->Wait(TcpSocket::kConnectTimeoutMs + 3000), "the connection attempt did not end");
        QVERIFY(!pCall->bResult);
        QVERIFY(!pSocket->IsConnected());
        const qint64 nElapsed = pCall->timer.elapsed();
        QVERIFY2(nElapsed >= TcpSocket::kConnectTimeoutMs - 50, qPrintable(QString::number(nElapsed)));

        // A shorter time-out of the caller's own, and no descriptor kept.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!pSocket->Connect("127.0.0.1", uPort, 200));
        QVERIFY2(timer.elapsed() >= 190 && timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        LinkTestPeer peer;
        QVERIFY(pSocket->Connect("127.0.0.1", peer.Port()));
    }

    // Another thread cuts a wait short, whatever the peer does.
    void abortEndsWaitsAtOnce_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::newRow("connect to a full listener") << true;
        QTest::newRow("read from a silent peer") << false;
    }
    void abortEndsWaitsAtOnce()
    {
        QFETCH(bool, connecting);
        FullListener listener;
        QVERIFY2(listener.IsFull(), "the loopback accept queue could not be filled");
        LinkTestPeer silent;
        auto pSocket = std::make_shared<TcpSocket>();
        if (!connecting)
        {
            QVERIFY(pSocket->Connect("127.0.0.1", silent.Port()));
            QVERIFY(silent.Accept());
        }
        const uint16_t uPort = listener.Port();
        auto pCall = BackgroundCall::Start([pSocket, uPort, connecting] {
            return connecting ? pSocket->Connect("127.0.0.1", uPort, 20000) : pSocket->CanRead(20000);
        });
        QThread::msleep(150);
        QVERIFY(!pCall->bDone);
        QElapsedTimer timer;
        timer.start();
        pSocket->Abort();
        QVERIFY2(pCall->Wait(3000), "the wait did not end");
        QVERIFY2(timer.elapsed() < 100, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!pCall->bResult);

        // Later waits end at once too, until the abort is cleared.
        timer.restart();
        QVERIFY(!pSocket->CanRead(2000));
        pSocket->Close();
        QVERIFY(!pSocket->Connect("127.0.0.1", silent.Port()));
        QVERIFY(timer.elapsed() < 100);
        pSocket->ClearAbort();
        QVERIFY(pSocket->Connect("127.0.0.1", silent.Port()));
        QVERIFY(silent.Accept());
        QVERIFY(!pSocket->CanRead(50));
        QVERIFY(silent.Send("x"));
        QVERIFY(pSocket->CanRead(2000));
    }

    // The pause before the command channel connects again ends with an
    // abort (the camera being released), however long it was meant to be.
    void abortEndsThePauseBeforeAReconnect()
    {
        auto pSocket = std::make_shared<TcpSocket>();
        auto pCall = BackgroundCall::Start([pSocket] { return pSocket->PauseUnlessAborted(20000); });
        QThread::msleep(150);
        QVERIFY(!pCall->bDone);
        pSocket->Abort();
        QVERIFY2(pCall->Wait(3000), "the pause did not end");
        QVERIFY(!pCall->bResult);
        // Begun after the abort: over at once; cleared: a pause again.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!pSocket->PauseUnlessAborted(20000));
        QVERIFY(timer.elapsed() < 3000);
        pSocket->ClearAbort();
        QVERIFY(pSocket->PauseUnlessAborted(50));
    }

    // Signals arriving while the connection is being made (a profiler, a
    // timer) must not turn a good connection into a failure.
    void connectSurvivesSignals()
    {
        FullListener listener;
        QVERIFY2(listener.IsFull(), "the loopback accept queue could not be filled");
        struct sigaction action = {};
        struct sigaction previous = {};
        action.sa_handler = SlowSignalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;   // no restart: interrupted calls fail with EINTR
        QVERIFY(::sigaction(SIGUSR1, &action, &previous) == 0);

        // The queue is emptied after a while; the attempt's retransmission
        // then gets through, while signals keep coming.
        std::atomic<bool> bStop{false};
        const pthread_t connecting = pthread_self();
        std::thread signaller([&] {
            QElapsedTimer timer;
            timer.start();
            while (!bStop)
            {
                pthread_kill(connecting, SIGUSR1);
                if (timer.elapsed() > 300)
                    while (listener.AcceptOne())
                        ;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        TcpSocket socket;
        const bool bConnected = socket.Connect("127.0.0.1", listener.Port(), 8000);
        bStop = true;
        signaller.join();
        ::sigaction(SIGUSR1, &previous, nullptr);
        QVERIFY(bConnected);
        QVERIFY(socket.IsConnected());
    }

    // A program started while a connection is open must not keep it open:
    // closing it has to reach the peer at once.
    void childProcessesDoNotInheritTheConnection()
    {
        LinkTestPeer peer;
        TcpSocket socket;
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(peer.Accept());
        char aSleep[] = "sleep";
        char aSeconds[] = "3";
        char* aArgs[] = {aSleep, aSeconds, nullptr};
        pid_t nPid = -1;
        QCOMPARE(::posix_spawnp(&nPid, "sleep", nullptr, nullptr, aArgs, environ), 0);
        socket.Close();
        QElapsedTimer timer;
        timer.start();
        const QByteArray rest = peer.ReadExactly(1, 2000);
        const qint64 nElapsed = timer.elapsed();
        ::kill(nPid, SIGKILL);
        ::waitpid(nPid, nullptr, 0);
        QVERIFY(rest.isEmpty());
        QVERIFY2(nElapsed < 1000, "the peer saw the end only when the child ended");
    }

    // Descriptor numbers past 1024 (a busy program) are waited on like any other.
    void highDescriptorNumbers()
    {
        rlimit limit = {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        if (limit.rlim_cur < 1100 && limit.rlim_max >= 1100)
        {
            rlimit raised = limit;
            raised.rlim_cur = 1100;
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &raised) == 0);
        }
        rlimit now = {};
        ::getrlimit(RLIMIT_NOFILE, &now);
        if (now.rlim_cur < 1100)
            QSKIP("this process may not open more than 1024 descriptors");
        QVector<int> vecHeld;
        while (true)
        {
            const int nFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            QVERIFY(nFd >= 0);
            vecHeld.push_back(nFd);
            if (nFd >= 1040)
                break;
        }
        LinkTestPeer peer;
        TcpSocket socket;
        const bool bConnected = socket.Connect("127.0.0.1", peer.Port());
        const bool bAccepted = peer.Accept();
        const bool bQuiet = !socket.CanRead(30);
        const bool bSent = peer.Send("abc");
        const bool bReadable = socket.CanRead(2000);
        char aBuffer[4] = {};
        const int nRead = socket.Read(aBuffer, sizeof(aBuffer));
        for (int nFd : vecHeld)
            ::close(nFd);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QVERIFY(bConnected && bAccepted && bSent);
        QVERIFY(bQuiet);
        QVERIFY(bReadable);
        QCOMPARE(nRead, 3);
    }

    // A write larger than the send buffer goes out whole while the peer
    // reads: a partial send is completed, the peer never sees a cut frame.
    void writeCompletesPartialSends()
    {
        LinkTestPeer peer;
        TcpSocket socket;
        QVERIFY(socket.Connect("127.0.0.1", peer.Port()));
        QVERIFY(peer.Accept());
        QByteArray data(8 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + (i >> 12));
        // Large blocking reads: the reader keeps up also under ThreadSanitizer.
        QByteArray received(data.size(), '\0');
        std::thread reader([&] {
            int nDone = 0;
            while (nDone < received.size())
            {
                const ssize_t n = ::recv(peer.ClientSocket(), received.data() + nDone,
                                         size_t(std::min(1 << 20, received.size() - nDone)), 0);
                if (n <= 0)
                    break;
                nDone += int(n);
            }
            received.truncate(nDone);
        });
        const int nWritten = socket.Write(data.constData(), data.size());
        reader.join();
        QCOMPARE(nWritten, data.size());
        QVERIFY(received == data);
        socket.Close();
    }

    void closeThenConnectAgain()
    {
        LinkTestPeer peer;
        TcpSocket socket;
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

QTEST_GUILESS_MAIN(TestTcpSocket)
#include "tst_tcpsocket.moc"
