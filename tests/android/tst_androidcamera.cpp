#include "BuildConfig.h"
#include "Camera/AndroidCamera.h"
#include "Camera/H264Decoder.h"
#include "LinkTestPeer.h"
#include "TestWait.h"
#include "android/TestPorts.h"
#include "android/TestStream.h"
#include "tools/devicesim/SpsRewrite.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace
{

// A loopback listener that never accepts nor sends: connections complete in
// its backlog and stay silent, so a camera connected to it is not lost (a
// refused connection would make it report itself gone at once).
uint16_t SilentPort()
{
    static uint16_t s_uPort = 0;
    if (s_uPort != 0)
        return s_uPort;
    const int nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    if (nSocket < 0 || ::bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(nSocket, 1024) != 0 || ::getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
        qFatal("no loopback listener");
    s_uPort = ntohs(address.sin_port);
    return s_uPort;  // the listener lives as long as the test process
}

// Opens a camera without a command port whose video connection reaches a
// silent listener: the decoding thread runs and units are fed by hand.
AndroidCamera* OpenDetached()
{
    AndroidCamera* pCamera = new AndroidCamera();
    if (!pCamera->Open("127.0.0.1", 0, SilentPort(), 0))
    {
        pCamera->Release();
        return nullptr;
    }
    return pCamera;
}

void Feed(AndroidCamera* pCamera, const teststream::Unit& unit)
{
    pCamera->OnVideoData(unit.data(), uint32_t(unit.size()));
}

using testwait::WaitFor;

// A frame listener that keeps the thread that tells it for up to kHoldMs,
// until the test lets it go.
class HeldListener final : public IFrameListener
{
public:
    static constexpr int kHoldMs = 8000;
    void OnFramePublished() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_bDone)
            return;
        m_bHolding = true;
        m_condition.wait_for(lock, std::chrono::milliseconds(kHoldMs), [this] { return m_bDone; });
        m_bDone = true;
    }
    bool IsHolding()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bHolding;
    }
    bool IsDone()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bDone;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = true;
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_bHolding = false;
    bool m_bDone = false;
};

std::vector<unsigned char> CopyFrame(AndroidCamera* pCamera, int* pnWidth, int* pnHeight, int* pnSize)
{
    unsigned char* pBuffer = nullptr;
    std::vector<unsigned char> frame;
    if (pCamera->GetFrame(&pBuffer, pnSize, pnWidth, pnHeight))
    {
        frame.assign(pBuffer, pBuffer + size_t(*pnWidth) * size_t(*pnHeight) * 4);
        pCamera->ReleaseFrame();
    }
    return frame;
}

// The most memory this process has held so far, in MiB.
long PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

size_t HashOf(const unsigned char* pData, size_t uSize)
{
    return std::hash<std::string>()(std::string(reinterpret_cast<const char*>(pData), uSize));
}

// The hash of every picture a decoder fed the whole stream in order makes.
std::vector<size_t> CleanHashes(const std::vector<teststream::Unit>& units)
{
    std::vector<size_t> hashes;
    H264Decoder decoder;
    if (!decoder.Open(false))
        return hashes;
    int nWidth = 0;
    int nHeight = 0;
    for (const auto& unit : units)
    {
        decoder.Decode(unit.data(), int(unit.size()), &nWidth, &nHeight);
        hashes.push_back(HashOf(decoder.GetFrameData(), size_t(decoder.GetFrameSize())));
    }
    return hashes;
}

size_t FrameHash(AndroidCamera* pCamera)
{
    unsigned char* pBuffer = nullptr;
    int nSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    if (!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        return 0;
    const size_t uHash = HashOf(pBuffer, size_t(nWidth) * size_t(nHeight) * 4);
    pCamera->ReleaseFrame();
    return uHash;
}

// A camera whose units are decoded only when the test says so.
AndroidCamera* OpenWithoutLink()
{
    AndroidCamera* pCamera = new AndroidCamera();
    if (!pCamera->OpenWithoutLink())
    {
        pCamera->Release();
        return nullptr;
    }
    return pCamera;
}

void DecodeAll(AndroidCamera* pCamera)
{
    while (pCamera->DecodeNext())
    {
    }
}

} // namespace

class TestAndroidCamera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        av_log_set_level(AV_LOG_ERROR);
    }

    // Each camera its own id, also when made in the same second (the phone
    // tells its clients apart by it).
    void clientId()
    {
        std::vector<AndroidCamera*> cameras;
        std::set<std::string> ids;
        const QRegularExpression hex("^[0-9a-f]{32}$");
        for (int i = 0; i < 8; ++i)
        {
            cameras.push_back(new AndroidCamera());
            const std::string& strId = cameras.back()->GetClientId();
            QVERIFY2(hex.match(QString::fromStdString(strId)).hasMatch(), strId.c_str());
            ids.insert(strId);
        }
        QCOMPARE(ids.size(), cameras.size());
        for (AndroidCamera* pCamera : cameras)
            pCamera->Release();
    }

    void openRefusesWhatCannotBeUsed()
    {
        const int nThreadsBefore = testports::ThreadCount();
        struct Case
        {
            const char* pAddress;
            uint16_t uCommandPort;
            uint16_t uVideoPort;
        };
        const Case aCases[] = {{"127.0.0.1", 0, 0}, {"", 15000, 25544}, {"localhost", 15000, 25544}};
        for (const Case& c : aCases)
        {
            AndroidCamera* pCamera = new AndroidCamera();
            QVERIFY2(!pCamera->Open(c.pAddress, c.uCommandPort, c.uVideoPort, 0), c.pAddress);
            QVERIFY(!pCamera->IsOpened());
            pCamera->Release();
        }
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(!pCamera->Open(nullptr, 15000, 25544, 0));
        pCamera->Release();
        QCOMPARE(testports::ThreadCount(), nThreadsBefore);
    }

    // Whatever the peer does, Open and Release return without waiting for
    // it; a connection that fails is reported, one that is only quiet is not.
    void peersThatMisbehave_data()
    {
        QTest::addColumn<QString>("peer");        // none, drops, silent
        QTest::addColumn<bool>("commandPort");    // else the video port only
        QTest::addColumn<int>("lostWithinMs");    // -1: stays open

        QTest::newRow("command: nothing listens") << "none" << true << 1000;
        QTest::newRow("command: attempts dropped") << "drops" << true << TcpSocket::kConnectTimeoutMs + 2000;
        QTest::newRow("command: accepts and stays silent") << "silent" << true << -1;
        QTest::newRow("video only: nothing listens") << "none" << false << 1000;
        QTest::newRow("video only: attempts dropped") << "drops" << false << TcpSocket::kConnectTimeoutMs + 2000;
        QTest::newRow("video only: accepts and stays silent") << "silent" << false << -1;
    }
    void peersThatMisbehave()
    {
        QFETCH(QString, peer);
        QFETCH(bool, commandPort);
        QFETCH(int, lostWithinMs);
        const int nThreadsBefore = testports::ThreadCount();
        FullListener full;
        QVERIFY2(full.IsFull(), "the loopback accept queue could not be filled");
        LinkTestPeer silent;
        const uint16_t uPort = peer == "none" ? testports::FreePort() : peer == "drops" ? full.Port() : silent.Port();
        const uint16_t uCommandPort = commandPort ? uPort : 0;
        const uint16_t uVideoPort = commandPort ? testports::FreePort() : uPort;

        QElapsedTimer timer;
        timer.start();
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", uCommandPort, uVideoPort, 0));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString("Open took %1 ms").arg(timer.elapsed())));

        // Released while the attempt is under way: no waiting for it either.
        AndroidCamera* pEarly = new AndroidCamera();
        QVERIFY(pEarly->Open("127.0.0.1", uCommandPort, uVideoPort, 0));
        QThread::msleep(50);
        timer.restart();
        pEarly->Release();
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString("Release took %1 ms").arg(timer.elapsed())));

        if (lostWithinMs >= 0)
        {
            QVERIFY(WaitFor([&] { return !pCamera->IsOpened(); }, lostWithinMs));
            QVERIFY(pCamera->IsLost());
        }
        else
        {
            QThread::msleep(TcpSocket::kConnectTimeoutMs + 500);
            QVERIFY(pCamera->IsOpened());
            QVERIFY(!pCamera->IsLost());
        }
        QCOMPARE(pCamera->IsCommandConnected(), commandPort && peer == "silent");
        timer.restart();
        pCamera->Release();
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString("Release took %1 ms").arg(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(testports::ThreadCount(), nThreadsBefore, 1000);
    }

    void openWithoutCommandPort()
    {
        const int nThreadsBefore = testports::ThreadCount();
        AndroidCamera* pCamera = new AndroidCamera();
        const uint16_t uVideoPort = testports::FreePort();
        QVERIFY(pCamera->Open("127.0.0.1", 0, uVideoPort, 0));
        QTRY_COMPARE_WITH_TIMEOUT(pCamera->GetVideoConnectAttempts(), 1u, 1000);   // tried at once
        QCOMPARE(pCamera->GetVideoConnections(), 0u);
        // The failed connection is reported; decoding goes on until Release.
        QTRY_VERIFY_WITH_TIMEOUT(!pCamera->IsOpened(), 1000);
        QVERIFY(!pCamera->Open("127.0.0.1", 0, uVideoPort, 0));   // opened once only
        QVERIFY(testports::ThreadCount() > nThreadsBefore);      // the decoding thread

        // No picture yet: false, and the lock is not kept (the decoding
        // thread below could not publish otherwise).
        unsigned char* pBuffer = nullptr;
        int nSize = 0;
        int nWidth = 0;
        int nHeight = 0;
        QVERIFY(!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 2;
        QVERIFY(teststream::Encode(options, units));
        Feed(pCamera, units[0]);
        Feed(pCamera, units[1]);
        // Both pictures: that of the unit with the parameter set too.
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 2; }));

        pCamera->Release();
        QTRY_COMPARE_WITH_TIMEOUT(testports::ThreadCount(), nThreadsBefore, 1000);
    }

    void controlsWithoutCommandChannel()
    {
        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        // Commands that cannot be sent still count as done by the camera.
        QVERIFY(pCamera->Auto());
        QVERIFY(pCamera->LedOn());
        QVERIFY(pCamera->LedOff());
        QVERIFY(pCamera->ZoomIn());
        QVERIFY(pCamera->ZoomOut());
        QVERIFY(pCamera->Brighten());
        QVERIFY(pCamera->Darken());
        QVERIFY(pCamera->FocusFar());
        QVERIFY(pCamera->FocusNear());
        QVERIFY(pCamera->StopAdjust());
        QCOMPARE(pCamera->Mirror(), !kWindowsBuild);
        // Left to the live view's software effects.
        QVERIFY(!pCamera->Rotate());
        QVERIFY(!pCamera->Negative());
        QVERIFY(!pCamera->BlackWhite());
        QVERIFY(!pCamera->SpareControl());
        QVERIFY(!pCamera->Freeze());
        QVERIFY(!pCamera->Mosaic());
        pCamera->Release();
    }

    void waitsForParameterSet()
    {
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 4;
        QVERIFY(teststream::Encode(options, units));

        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        // Pictures that need earlier ones, and scraps shorter than a NAL header.
        Feed(pCamera, units[2]);
        Feed(pCamera, units[3]);
        Feed(pCamera, teststream::Unit{0, 0, 0, 1});
        Feed(pCamera, teststream::Unit{0x67});
        QVERIFY(WaitFor([&] { return pCamera->GetUnitsDropped() == 4; }));
        QVERIFY(!pCamera->HasSeenParameterSet());
        // Units that cannot be decoded are no progress toward a picture.
        QCOMPARE(pCamera->GetProgressSequence(), uint64_t(0));

        // The parameter set primes the decoder, and its unit's picture is shown.
        Feed(pCamera, units[0]);
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 1; }));
        QVERIFY(pCamera->HasSeenParameterSet());
        // Its unit taken for decoding and its picture decoded.
        QCOMPARE(pCamera->GetProgressSequence(), uint64_t(2));
        int nWidth = 0;
        int nHeight = 0;
        int nSize = 0;
        QCOMPARE(CopyFrame(pCamera, &nWidth, &nHeight, &nSize).size(), size_t(320 * 240 * 4));

        Feed(pCamera, units[1]);
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 2; }));
        QCOMPARE(pCamera->GetProgressSequence(), uint64_t(4));
        const std::vector<unsigned char> frame = CopyFrame(pCamera, &nWidth, &nHeight, &nSize);
        QCOMPARE(nWidth, 320);
        QCOMPARE(nHeight, 240);
        QCOMPARE(nSize, 320 * 240 * 4);

        // The same as decoding units 0 and 1 directly.
        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight);
        QCOMPARE(decoder.Decode(units[1].data(), int(units[1].size()), &nWidth, &nHeight), 1);
        QVERIFY(std::equal(frame.begin(), frame.end(), decoder.GetFrameData()));
        QCOMPARE(pCamera->GetUnitsReceived(), 6u);
        pCamera->Release();
    }

    void sizeChangeKeepsLargerBuffer()
    {
        std::vector<teststream::Unit> large;
        std::vector<teststream::Unit> small;
        teststream::Options options;
        options.nFrames = 3;
        options.nWidth = 1280;
        options.nHeight = 720;
        QVERIFY(teststream::Encode(options, large));
        options.nWidth = 640;
        options.nHeight = 480;
        QVERIFY(teststream::Encode(options, small));

        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        for (const auto& unit : large)
            Feed(pCamera, unit);
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 3; }));
        int nWidth = 0;
        int nHeight = 0;
        int nSize = 0;
        CopyFrame(pCamera, &nWidth, &nHeight, &nSize);
        QCOMPARE(nWidth, 1280);
        QCOMPARE(nHeight, 720);
        QCOMPARE(nSize, 1280 * 720 * 4);

        for (const auto& unit : small)
            Feed(pCamera, unit);
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 6; }));
        const std::vector<unsigned char> frame = CopyFrame(pCamera, &nWidth, &nHeight, &nSize);
        QCOMPARE(nWidth, 640);
        QCOMPARE(nHeight, 480);
        QCOMPARE(nSize, 1280 * 720 * 4);
        // The picture itself is the small one, band by band.
        const int nRed = frame[(240 * 640 + 80) * 4 + 2];
        const int nBlue = frame[(240 * 640 + 400) * 4 + 0];
        QVERIFY2(nRed > 180 && nBlue > 180, qPrintable(QString("%1 %2").arg(nRed).arg(nBlue)));
        pCamera->Release();
    }

    // Told the area its pictures are shown in, the camera converts each one
    // straight into that size; the full picture, converted again from the
    // decoder's YUV on request, is the one a plain decoder gives.
    void convertsIntoTheShownSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<bool>("turned");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("720p in 640x400") << 1280 << 720 << QSize(640, 400) << false << QSize(640, 360);
        QTest::newRow("1000x562 in 333x211") << 1000 << 562 << QSize(333, 211) << false << QSize(332, 187);
        QTest::newRow("720p turned in 640x400") << 1280 << 720 << QSize(640, 400) << true << QSize(400, 225);
        QTest::newRow("854x480 in 853x479") << 854 << 480 << QSize(853, 479) << false << QSize(852, 479);
        QTest::newRow("never enlarged") << 640 << 480 << QSize(1920, 1080) << false << QSize(640, 480);
        QTest::newRow("full size") << 640 << 480 << QSize(0, 0) << false << QSize(640, 480);
    }
    void convertsIntoTheShownSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, area);
        QFETCH(bool, turned);
        QFETCH(QSize, shown);
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 3;
        options.nWidth = width;
        options.nHeight = height;
        QVERIFY(teststream::Encode(options, units));

        AndroidCamera* pCamera = OpenWithoutLink();
        QVERIFY(pCamera);
        pCamera->SetShownArea(area.width(), area.height(), turned);
        for (const auto& unit : units)
            Feed(pCamera, unit);
        DecodeAll(pCamera);
        int nWidth = 0;
        int nHeight = 0;
        int nSize = 0;
        const std::vector<unsigned char> small = CopyFrame(pCamera, &nWidth, &nHeight, &nSize);
        QCOMPARE(QSize(nWidth, nHeight), shown);
        QVERIFY(pCamera->GetPictureSize(&nWidth, &nHeight));
        QCOMPARE(QSize(nWidth, nHeight), QSize(width, height));

        // The full picture, byte for byte what a decoder of its own gives.
        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        for (const auto& unit : units)
            decoder.Decode(unit.data(), int(unit.size()), &nWidth, &nHeight);
        unsigned char* pFull = nullptr;
        QVERIFY(pCamera->GetFrameAt(0, 0, &pFull, &nSize, &nWidth, &nHeight));
        QCOMPARE(QSize(nWidth, nHeight), QSize(width, height));
        QVERIFY(nSize >= width * height * 4);
        {
            const size_t uBytes = size_t(width) * height * 4;
            const auto pair = std::mismatch(pFull, pFull + uBytes, decoder.GetFrameData());
            QVERIFY2(pair.first == pFull + uBytes,
                     qPrintable(QString("first difference at byte %1 of %2: %3 against %4")
                                    .arg(pair.first - pFull).arg(uBytes).arg(*pair.first).arg(*pair.second)));
        }
        pCamera->ReleaseFrame();
        // Asked for more than the picture: its own size.
        QVERIFY(pCamera->GetFrameAt(width * 2, height + 1, &pFull, &nSize, &nWidth, &nHeight));
        QCOMPARE(QSize(nWidth, nHeight), QSize(width, height));
        pCamera->ReleaseFrame();

        // The shown picture is the full one scaled: band by band, row by row.
        const QImage full(decoder.GetFrameData(), width, height, width * 4, QImage::Format_ARGB32);
        const QImage reference = full.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage image(small.data(), shown.width(), shown.height(), shown.width() * 4, QImage::Format_ARGB32);
        double dSum = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
            {
                const QRgb a = image.pixel(x, y);
                const QRgb b = reference.pixel(x, y);
                dSum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        const double dMean = dSum / (3.0 * shown.width() * shown.height());
        QVERIFY2(dMean < 4, qPrintable(QString::number(dMean)));
        // The same picture again at another size, from the decoder's YUV.
        QVERIFY(pCamera->GetFrameAt(shown.width() / 2, shown.height() / 2, &pFull, &nSize, &nWidth, &nHeight));
        QCOMPARE(QSize(nWidth, nHeight), QSize(shown.width() / 2, shown.height() / 2));
        pCamera->ReleaseFrame();
        pCamera->Release();
    }

    // A real 320 x 240 stream whose parameter set is rewritten to announce
    // 16000 x 16000: refused before anything is allocated for it, and the
    // camera reports itself lost so that the view shows it.
    void refusesOversizedPicture_data()
    {
        QTest::addColumn<int>("rewrittenUnit");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("fields");
        QTest::newRow("16000 x 16000 from the start") << 0 << 16000 << 16000 << false;
        QTest::newRow("16000 x 16000 at a later key frame") << 4 << 16000 << 16000 << false;
        QTest::newRow("8K from the start") << 0 << 7680 << 4320 << false;
        QTest::newRow("20000 x 20000, beyond any level") << 0 << 20000 << 20000 << false;
        QTest::newRow("field pictures, 4096 x 4608") << 0 << 4096 << 4608 << true;
    }

    void refusesOversizedPicture()
    {
        QFETCH(int, rewrittenUnit);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, fields);
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 8;
        options.nGop = 4;
        QVERIFY(teststream::Encode(options, units));
        const teststream::Unit original = units[size_t(rewrittenUnit)];
        units[size_t(rewrittenUnit)] = spsrewrite::RewriteUnit(original, width, height, fields);
        QVERIFY(units[size_t(rewrittenUnit)] != original);

        const long nPeakBefore = PeakRssMb();
        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        QVERIFY(pCamera->IsOpened());
        for (const auto& unit : units)
            Feed(pCamera, unit);
        QVERIFY(WaitFor([&] { return !pCamera->IsOpened(); }));
        QVERIFY(WaitFor([&] { return pCamera->GetUnitsDropped() + pCamera->GetPicturesDecoded() >= 8 - 1; }));
        // 16000 x 16000 would be 1 GB per BGRA picture alone.
        QVERIFY2(PeakRssMb() - nPeakBefore < 64, qPrintable(QString("%1 -> %2 MiB").arg(nPeakBefore).arg(PeakRssMb())));
        QCOMPARE(int(pCamera->GetStreamLoss()), int(AndroidCamera::StreamLoss::PictureTooLarge));
        QCOMPARE(pCamera->GetRefusedWidth(), width);
        QCOMPARE(pCamera->GetRefusedHeight(), height);
        // What was decoded before the refusal stays; nothing after it.
        QCOMPARE(pCamera->GetPicturesDecoded(), uint64_t(rewrittenUnit));
        pCamera->Release();
    }

    // After an overflow the queue keeps what follows its newest key frame:
    // the pictures go on cleanly from there.
    void backlogKeepsNewestKeyFrame()
    {
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 93;
        options.nGop = 30;
        QVERIFY(teststream::Encode(options, units));
        const std::vector<size_t> clean = CleanHashes(units);

        AndroidCamera* pCamera = OpenWithoutLink();
        QVERIFY(pCamera);
        Feed(pCamera, units[0]);
        Feed(pCamera, units[1]);
        DecodeAll(pCamera);
        QCOMPARE(FrameHash(pCamera), clean[1]);

        // Units 2 to 92 wait: one more than the queue takes. Key frames are
        // 30, 60 and 90; everything before 90 goes.
        for (size_t i = 2; i <= 92; ++i)
            Feed(pCamera, units[i]);
        QCOMPARE(pCamera->GetUnitsDropped(), 88u);
        QCOMPARE(pCamera->GetQueuedBytes(), units[90].size() + units[91].size() + units[92].size());
        for (size_t i = 90; i <= 92; ++i)
        {
            QVERIFY(pCamera->DecodeNext());
            QCOMPARE(FrameHash(pCamera), clean[i]);
        }
        QCOMPARE(pCamera->GetResumesWithoutKeyFrame(), 0u);
        pCamera->Release();
    }

    // Large units reach the byte limit long before the unit limit.
    void backlogByteLimit()
    {
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 40;
        options.nGop = 10;
        QVERIFY(teststream::Encode(options, units));
        // Each unit padded to 1 MiB with a filler NAL unit, which decoders skip.
        for (auto& unit : units)
        {
            unit.insert(unit.end(), {0, 0, 0, 1, 0x0C});
            unit.resize(1024 * 1024 - 1, 0xFF);
            unit.push_back(0x80);
        }
        const std::vector<size_t> clean = CleanHashes(units);

        AndroidCamera* pCamera = OpenWithoutLink();
        QVERIFY(pCamera);
        Feed(pCamera, units[0]);
        Feed(pCamera, units[1]);
        DecodeAll(pCamera);
        size_t uMostQueued = 0;
        for (size_t i = 2; i < units.size(); ++i)
        {
            Feed(pCamera, units[i]);
            uMostQueued = std::max(uMostQueued, pCamera->GetQueuedBytes());
        }
        QVERIFY2(uMostQueued <= AndroidCamera::kMaxQueuedBytes, qPrintable(QString::number(uMostQueued)));
        // 32 MiB were passed at unit 34: the newest key frame then was 30.
        QCOMPARE(pCamera->GetUnitsDropped(), 28u);
        QCOMPARE(pCamera->GetQueuedBytes(), size_t(10) * 1024 * 1024);
        while (pCamera->DecodeNext())
            QVERIFY(std::find(clean.begin() + 30, clean.end(), FrameHash(pCamera)) != clean.end());
        QCOMPARE(FrameHash(pCamera), clean.back());
        pCamera->Release();
    }

    // A stream that brings no key frame after the first (intra refresh):
    // after an overflow decoding goes on from a later unit once the wait is
    // over, and the picture mends itself as the stream refreshes it.
    void backlogWithoutKeyFrameMovesOn()
    {
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 160;
        options.nGop = 20;
        options.pX264Params = "intra-refresh=1";
        QVERIFY(teststream::Encode(options, units));
        // Parameter sets once at the start, as Android encoders send them.
        for (size_t i = 1; i < units.size(); ++i)
        {
            std::vector<teststream::Unit> nals;
            for (const auto& nal : teststream::SplitNals(units[i]))
            {
                if ((nal[0] & 0x1F) != 7 && (nal[0] & 0x1F) != 8)
                    nals.push_back(nal);
            }
            units[i] = teststream::JoinNals(nals);
        }
        const std::vector<size_t> clean = CleanHashes(units);

        AndroidCamera* pCamera = OpenWithoutLink();
        QVERIFY(pCamera);
        Feed(pCamera, units[0]);
        Feed(pCamera, units[1]);
        DecodeAll(pCamera);
        QCOMPARE(pCamera->GetPicturesDecoded(), 2u);

        // No key frame in the backlog: all of it goes, and so do the units
        // right after it.
        for (size_t i = 2; i <= 100; ++i)
            Feed(pCamera, units[i]);
        QCOMPARE(pCamera->GetQueuedBytes(), size_t(0));
        QCOMPARE(pCamera->GetUnitsDropped(), 99u);
        QVERIFY(!pCamera->DecodeNext());

        std::this_thread::sleep_for(std::chrono::milliseconds(AndroidCamera::kKeyFrameWaitMs + 100));
        size_t uNext = 101;
        Feed(pCamera, units[uNext++]);
        QVERIFY(pCamera->DecodeNext());
        QCOMPARE(pCamera->GetPicturesDecoded(), 3u);
        QCOMPARE(pCamera->GetResumesWithoutKeyFrame(), 1u);

        // Within two refresh periods the picture is the clean one again.
        while (uNext < units.size() && FrameHash(pCamera) != clean[uNext - 1])
        {
            Feed(pCamera, units[uNext++]);
            QVERIFY(pCamera->DecodeNext());
        }
        QVERIFY2(uNext <= 101 + 2 * 20, qPrintable(QString("mended at unit %1").arg(uNext - 1)));
        QCOMPARE(FrameHash(pCamera), clean[uNext - 1]);
        pCamera->Release();
    }

    void queueStaysBoundedWhileDecodingStalls()
    {
        // 300 pictures with a key frame every 100; each picture differs.
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nWidth = 640;
        options.nHeight = 480;
        options.nFrames = 300;
        options.nGop = 100;
        QVERIFY(teststream::Encode(options, units));
        QCOMPARE(units.size(), size_t(300));

        // Every picture an undisturbed decoder makes of the stream.
        auto hashOf = [](const unsigned char* pData, size_t uSize) {
            return std::hash<std::string>()(std::string(reinterpret_cast<const char*>(pData), uSize));
        };
        std::set<size_t> clean;
        size_t uLastClean = 0;
        {
            H264Decoder decoder;
            QVERIFY(decoder.Open(false));
            int nWidth = 0;
            int nHeight = 0;
            for (size_t i = 0; i <= 150; ++i)
            {
                QCOMPARE(decoder.Decode(units[i].data(), int(units[i].size()), &nWidth, &nHeight), 1);
                uLastClean = hashOf(decoder.GetFrameData(), size_t(decoder.GetFrameSize()));
                clean.insert(uLastClean);
            }
        }

        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        // The unit with the parameter sets carries the first picture.
        Feed(pCamera, units[0]);
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 1; }));

        // The live view holds the frame: the decoding thread cannot publish.
        unsigned char* pBuffer = nullptr;
        int nSize = 0;
        int nWidth = 0;
        int nHeight = 0;
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        size_t uMostQueued = 0;
        size_t uLargest = 0;
        for (size_t i = 1; i <= 150; ++i)
        {
            Feed(pCamera, units[i]);
            uMostQueued = std::max(uMostQueued, pCamera->GetQueuedBytes());
            uLargest = std::max(uLargest, units[i].size());
        }
        QVERIFY(pCamera->GetUnitsDropped() > 0);
        QVERIFY2(uMostQueued <= (AndroidCamera::kMaxQueuedUnits + 1) * uLargest,
                 qPrintable(QString::number(uMostQueued)));
        pCamera->ReleaseFrame();

        // While the backlog is decoded, every picture shown is a whole one:
        // decoding went on from a key frame, never from a picture whose
        // references were dropped.
        int nSnapshots = 0;
        uint64_t uStableSince = 0;
        auto stableAt = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - stableAt < std::chrono::milliseconds(200))
        {
            QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
            const size_t uHash = hashOf(pBuffer, size_t(nWidth) * size_t(nHeight) * 4);
            pCamera->ReleaseFrame();
            QVERIFY2(clean.count(uHash) == 1, qPrintable(QString("after %1 pictures").arg(pCamera->GetPicturesDecoded())));
            ++nSnapshots;
            if (pCamera->GetPicturesDecoded() != uStableSince || pCamera->GetQueuedBytes() != 0)
            {
                uStableSince = pCamera->GetPicturesDecoded();
                stableAt = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // It ends on the last unit's picture.
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        const size_t uFinal = hashOf(pBuffer, size_t(nWidth) * size_t(nHeight) * 4);
        pCamera->ReleaseFrame();
        QCOMPARE(uFinal, uLastClean);
        QVERIFY(nSnapshots > 10);
        QCOMPARE(pCamera->GetUnitsReceived(), 151u);
        pCamera->Release();
    }

    // Senders begin their units with an access unit delimiter or an SEI, or
    // use three-byte start codes: the first parameter set is found wherever
    // it lies, and the picture of its unit is the first one shown.
    void parameterSetAnywhereInUnit_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("parameter set first") << "plain";
        QTest::newRow("delimiter first") << "aud";
        QTest::newRow("SEI first") << "sei";
        QTest::newRow("three-byte start codes") << "short";
        QTest::newRow("delimiter, three-byte start codes") << "aud short";
    }

    void parameterSetAnywhereInUnit()
    {
        QFETCH(QString, shape);
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 3;
        if (shape.contains("aud"))
            options.pX264Params = "aud=1";
        QVERIFY(teststream::Encode(options, units));
        for (teststream::Unit& unit : units)
        {
            std::vector<teststream::Unit> nals = teststream::SplitNals(unit);
            if (shape.contains("sei"))
            {
                // The SEI moved in front of everything else.
                auto it = std::find_if(nals.begin(), nals.end(), [](const teststream::Unit& n) { return (n[0] & 0x1F) == 6; });
                if (it != nals.end())
                    std::rotate(nals.begin(), it, it + 1);
            }
            unit.clear();
            for (const teststream::Unit& nal : nals)
            {
                if (shape.contains("short"))
                    unit.insert(unit.end(), {0, 0, 1});
                else
                    unit.insert(unit.end(), {0, 0, 0, 1});
                unit.insert(unit.end(), nal.begin(), nal.end());
            }
        }
        const int nFirstType = units[0][shape.contains("short") ? 3 : 4] & 0x1F;
        QCOMPARE(nFirstType, shape.contains("aud") ? 9 : shape.contains("sei") ? 6 : 7);

        AndroidCamera* pCamera = OpenWithoutLink();
        QVERIFY(pCamera);
        Feed(pCamera, units[0]);
        DecodeAll(pCamera);
        QVERIFY(pCamera->HasSeenParameterSet());
        QCOMPARE(pCamera->GetPicturesDecoded(), 1u);
        int nWidth = 0;
        int nHeight = 0;
        int nSize = 0;
        const std::vector<unsigned char> frame = CopyFrame(pCamera, &nWidth, &nHeight, &nSize);
        QCOMPARE(nWidth, 320);
        QCOMPARE(nHeight, 240);
        // The picture itself: the first band is red.
        QVERIFY2(frame.size() == size_t(320 * 240 * 4) && frame[(120 * 320 + 20) * 4 + 2] > 180,
                 qPrintable(QString::number(frame.empty() ? -1 : frame[(120 * 320 + 20) * 4 + 2])));
        for (size_t i = 1; i < units.size(); ++i)
            Feed(pCamera, units[i]);
        DecodeAll(pCamera);
        QCOMPARE(pCamera->GetPicturesDecoded(), uint64_t(units.size()));
        QCOMPARE(pCamera->GetUnitsDropped(), 0u);
        pCamera->Release();
    }

    // The decoder falls behind while the picture size changes: the backlog
    // drop keeps the new key frame and the parameter sets sent before it in
    // a unit of their own, so the new size is shown instead of a freeze.
    void backlogKeepsNewParameterSets()
    {
        std::vector<teststream::Unit> before;
        std::vector<teststream::Unit> after;
        teststream::Options options;
        options.nFrames = 2;
        options.nWidth = 640;
        options.nHeight = 480;
        QVERIFY(teststream::Encode(options, before));
        options.nWidth = 320;
        options.nHeight = 240;
        options.nFrames = int(AndroidCamera::kMaxQueuedUnits) + 5;
        options.nGop = 1000;
        QVERIFY(teststream::Encode(options, after));
        // The new parameter sets in a unit of their own, as Android encoders send them.
        std::vector<teststream::Unit> sets;
        std::vector<teststream::Unit> picture;
        for (const auto& nal : teststream::SplitNals(after[0]))
            ((nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8 ? sets : picture).push_back(nal);
        QCOMPARE(sets.size(), size_t(2));
        after[0] = teststream::JoinNals(picture);
        after.insert(after.begin(), teststream::JoinNals(sets));

        AndroidCamera* pCamera = OpenWithoutLink();
        QVERIFY(pCamera);
        for (const auto& unit : before)
            Feed(pCamera, unit);
        DecodeAll(pCamera);
        QCOMPARE(pCamera->GetPicturesDecoded(), 2u);

        // More than the queue takes: everything before the key frame goes.
        for (const auto& unit : after)
            Feed(pCamera, unit);
        QVERIFY(pCamera->GetUnitsDropped() >= 1u);
        DecodeAll(pCamera);
        int nWidth = 0;
        int nHeight = 0;
        int nSize = 0;
        const std::vector<unsigned char> frame = CopyFrame(pCamera, &nWidth, &nHeight, &nSize);
        QCOMPARE(nWidth, 320);
        QCOMPARE(nHeight, 240);
        QCOMPARE(FrameHash(pCamera), CleanHashes(after).back());
        pCamera->Release();
    }

    // The decoding thread yields to the live view's once a picture is out;
    // the first picture itself is decoded at the normal priority, as on a
    // busy machine it could otherwise take seconds.
    void decodingYieldsAfterFirstPicture()
    {
        const int nBase = ::getpriority(PRIO_PROCESS, 0);
        if (nBase >= AndroidCamera::kDecodeNice)
            QSKIP("this process already runs at the decoding thread's niceness");
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 3;
        QVERIFY(teststream::Encode(options, units));

        // The niceness of the thread that publishes, at each picture.
        struct Listener final : public IFrameListener
        {
            std::mutex mutex;
            std::vector<int> nices;
            void OnFramePublished() override
            {
                errno = 0;
                const int nNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
                std::lock_guard<std::mutex> lock(mutex);
                nices.push_back(errno == 0 ? nNice : -100);
            }
        } listener;
        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        pCamera->SetFrameListener(&listener);
        for (const teststream::Unit& unit : units)
            Feed(pCamera, unit);
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 3; }));
        pCamera->SetFrameListener(nullptr);
        pCamera->Release();
        std::lock_guard<std::mutex> lock(listener.mutex);
        QCOMPARE(listener.nices, (std::vector<int>{nBase, AndroidCamera::kDecodeNice, AndroidCamera::kDecodeNice}));
    }

    // A phone's first unit may hold the key picture and thousands after it
    // (seconds of 4K decoding on a busy machine): its first picture is shown
    // as soon as it is decoded, not after the unit nor after a while.
    void firstPictureOfLongUnitShownAtOnce()
    {
        const std::vector<teststream::Unit> parts = teststream::ManyPictureUnits(320, 240, 2000, 1);
        QCOMPARE(parts.size(), size_t(2));
        teststream::Unit unit = parts[0];
        unit.insert(unit.end(), parts[1].begin(), parts[1].end());

        AndroidCamera* pCamera = OpenWithoutLink();
        QVERIFY(pCamera);
        // What the camera had done when it first told of a picture.
        struct Listener final : public IFrameListener
        {
            AndroidCamera* pCamera = nullptr;
            std::vector<uint64_t> progress;
            std::vector<unsigned char> frame;
            void OnFramePublished() override
            {
                progress.push_back(pCamera->GetProgressSequence());
                if (frame.empty())
                {
                    int nWidth = 0;
                    int nHeight = 0;
                    int nSize = 0;
                    frame = CopyFrame(pCamera, &nWidth, &nHeight, &nSize);
                }
            }
        } listener;
        listener.pCamera = pCamera;
        pCamera->SetFrameListener(&listener);
        Feed(pCamera, unit);
        QVERIFY(pCamera->DecodeNext());
        pCamera->SetFrameListener(nullptr);

        // The unit taken and its first picture decoded, nothing more.
        QVERIFY(!listener.progress.empty());
        QCOMPARE(listener.progress.front(), uint64_t(2));
        // That picture is the key picture, as a decoder alone makes it.
        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        int nWidth = 0;
        int nHeight = 0;
        QCOMPARE(decoder.Decode(parts[0].data(), int(parts[0].size()), &nWidth, &nHeight), 1);
        QCOMPARE(listener.frame.size(), size_t(decoder.GetFrameSize()));
        QVERIFY(std::equal(listener.frame.begin(), listener.frame.end(), decoder.GetFrameData()));
        // The unit is still decoded whole.
        QCOMPARE(pCamera->GetProgressSequence(), uint64_t(1 + 2001));
        pCamera->Release();
    }

    // A unit of thousands of pictures: an interrupt (what Release and Close
    // do) ends the decode between two of them, not after the whole unit; and
    // only the pictures shown are converted.
    void interruptDuringManyPictureUnit()
    {
        const std::vector<teststream::Unit> units = teststream::ManyPictureUnits(1920, 1080, 4000, 1);
        QCOMPARE(units.size(), size_t(2));

        // In the camera, every picture decoded is progress, also the many never shown.
        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        // Generous: the decoding thread yields to others on a busy machine.
        Feed(pCamera, units[0]);
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 1; }, 60000));
        Feed(pCamera, units[1]);
        QVERIFY(WaitFor([&] { return pCamera->GetProgressSequence() > pCamera->GetPicturesDecoded() + 12; }, 60000));
        pCamera->Release();
        int nWidth = 0;
        int nHeight = 0;

        H264Decoder whole;
        QVERIFY(whole.Open(false));
        QCOMPARE(whole.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight), 1);
        QCOMPARE(whole.Decode(units[1].data(), int(units[1].size()), &nWidth, &nHeight), 4000);
        // One conversion per Decode: the newest picture only.
        QCOMPARE(whole.GetConvertedCount(), uint64_t(2));

        // Interrupted as the long unit shows its first progress.
        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        QCOMPARE(decoder.Decode(units[0].data(), int(units[0].size()), &nWidth, &nHeight), 1);
        int nCallbacks = 0;
        decoder.SetPictureCallback([&](int, int) {
            ++nCallbacks;
            decoder.Interrupt();
        });
        const int nDecoded = decoder.Decode(units[1].data(), int(units[1].size()), &nWidth, &nHeight);
        QCOMPARE(nCallbacks, 1);
        QVERIFY2(nDecoded >= 1 && nDecoded < 4000, qPrintable(QString::number(nDecoded)));
    }

    // Release never waits for the decoding thread. Here the thread is held
    // in the picture listener, as a machine too busy to run it for seconds
    // would hold it in the middle of a picture: Release returns at once, and
    // the thread ends the camera when it comes back.
    void releaseDoesNotWaitForTheDecodingThread()
    {
        // Outlives the camera, whichever thread ends it.
        static HeldListener s_listener;
        const std::vector<teststream::Unit> units = teststream::ManyPictureUnits(320, 240, 2, 1);
        const int nThreadsBefore = testports::ThreadCount();
        AndroidCamera* pCamera = OpenDetached();
        QVERIFY(pCamera);
        pCamera->SetFrameListener(&s_listener);
        Feed(pCamera, units[0]);
        QVERIFY(WaitFor([&] { return s_listener.IsHolding(); }, 60000));

        pCamera->Release();
        // Had Release waited for the thread, the listener would have given
        // up holding it by now.
        QVERIFY(s_listener.IsHolding() && !s_listener.IsDone());
        s_listener.LetGo();
        // Nothing of the camera is left running once the thread is back.
        QTRY_COMPARE_WITH_TIMEOUT(testports::ThreadCount(), nThreadsBefore, 10000);
    }
};

QTEST_GUILESS_MAIN(TestAndroidCamera)
#include "tst_androidcamera.moc"
