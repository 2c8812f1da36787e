// AndroidCamera against pavilux-devicesim, the phone's side of both
// channels, on loopback.

#include "BuildConfig.h"
#include "Camera/AndroidCamera.h"
#include "Camera/H264Decoder.h"
#include "DeviceSimProcess.h"
#include "TestWait.h"
#include "android/TestPorts.h"
#include "android/TestStream.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace
{

// The simulator, started with the test's own arguments.
class DeviceSim : public DeviceSimProcess
{
public:
    // The result of Start() is not kept, so each test checks IsReady() before it uses the ports.
    explicit DeviceSim(const QStringList& extraArgs) { Start(extraArgs); }

    // Camera commands received, in order (frames of the command family).
    QList<uint32_t> CameraCommands() const
    {
        // Rebuilt from the simulator's log at every call, so the list grows while the simulator
        // runs and can be polled with WaitFor().
        QList<uint32_t> commands;
        for (const QString& strLine : LogLines())
        {
            if (!strLine.startsWith("recv 3403fa7f"))
                continue;
            // The five characters of "recv " come off and the rest is the frame in hex. Frames of
            // the family that are not 20 bytes long are left out.
            const QByteArray frame = QByteArray::fromHex(strLine.mid(5).toLatin1());
            if (frame.size() != 20)
                continue;
            // The command number is the four bytes from offset 8, taken in the machine's byte
            // order: 08 00 00 00 gives 8 on a little-endian machine. memcpy spares the aligned
            // access a cast would need.
            uint32_t uCommand = 0;
            memcpy(&uCommand, frame.constData() + 8, 4);
            commands.append(uCommand);
        }
        return commands;
    }

    // Position of the first log line with this prefix, or -1. The log is in order of events, so
    // comparing two positions tells which event came first; check against -1 as well where a
    // missing line would make the comparison true.
    int IndexOf(const QString& strPrefix) const
    {
        const QStringList lines = LogLines();
        for (int i = 0; i < lines.size(); ++i)
        {
            if (lines[i].startsWith(strPrefix))
                return i;
        }
        return -1;
    }
};

using testwait::WaitFor;

// Takes the current picture and gives it back at once, so it can be polled. ReleaseFrame() is
// called only after a GetFrame() that succeeded.
bool HasPicture(AndroidCamera* pCamera)
{
    unsigned char* pBuffer = nullptr;
    int nSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    if (!pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight))
        return false;
    pCamera->ReleaseFrame();
    return true;
}

// A point of the 640 x 480 test picture and the colour expected there, as red, green, blue; the
// picture itself has blue first.
struct Expected
{
    const char* pName;
    int x, y;
    int r, g, b;
};

} // namespace

class TestCameraSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        av_log_set_level(AV_LOG_ERROR);
    }

    void patternArrives()
    {
        // Counted before the simulator and the camera exist. After Release() the number must come
        // back to this, while the simulator is still running.
        const int nThreadsBefore = testports::ThreadCount();
        DeviceSim sim({"--size", "640x480"});
        QVERIFY(sim.IsReady());
        // No test deletes the camera: Release() is the last call made on the pointer, and it is
        // not used afterwards.
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", sim.CommandPort(), sim.VideoPort(), 0));
        QVERIFY(WaitFor([&] { return HasPicture(pCamera); }));

        unsigned char* pBuffer = nullptr;
        int nSize = 0;
        int nWidth = 0;
        int nHeight = 0;
        // The buffer is on loan until ReleaseFrame(), so the pixels are read before that call.
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        QCOMPARE(nWidth, 640);
        QCOMPARE(nHeight, 480);
        QCOMPARE(nSize, 640 * 480 * 4);
        // The test pattern: red and green on top, blue and white at the bottom.
        const Expected kPoints[] = {{"red", 160, 90, 255, 0, 0},
                                    {"green", 480, 90, 0, 255, 0},
                                    {"blue", 160, 400, 0, 0, 255},
                                    {"white", 480, 400, 255, 255, 255}};
        for (const Expected& point : kPoints)
        {
            // Rows follow each other without padding, four bytes a pixel. The green point gives
            // (90 * 640 + 480) * 4 = 232320, and its red value is at index 2.
            const unsigned char* pPixel = pBuffer + (size_t(point.y) * 640 + size_t(point.x)) * 4;
            const QString strWhat = QString("%1: %2 %3 %4").arg(point.pName).arg(pPixel[2]).arg(pPixel[1]).arg(pPixel[0]);
            // Colour conversion and lossy coding shift the values, hence the margin of 24; alpha
            // is not coded and must be exactly 255.
            QVERIFY2(teststream::Near(pPixel[2], point.r, 24), qPrintable(strWhat));
            QVERIFY2(teststream::Near(pPixel[1], point.g, 24), qPrintable(strWhat));
            QVERIFY2(teststream::Near(pPixel[0], point.b, 24), qPrintable(strWhat));
            QCOMPARE(int(pPixel[3]), 255);
        }
        pCamera->ReleaseFrame();

        // The client introduced itself and asked for the state; the device
        // was in state 1, so nothing was switched.
        const QString strIdHex = QString::fromLatin1(QByteArray::fromStdString(pCamera->GetClientId()).toHex());
        QVERIFY(sim.IndexOf("recv 3804fa7f6e000000" + QString("20000000") + strIdHex) >= 0);
        QVERIFY(sim.IndexOf("recv 3703fa7f1000000003000000c8fc0580") >= 0);
        // The request to switch the state, which the next test does expect, must be absent.
        QCOMPARE(sim.IndexOf("recv 3703fa7f2000000004000000"), -1);
        QCOMPARE(pCamera->GetVideoConnections(), 1u);

        pCamera->Release();
        // Polled, because the threads may still be ending when Release() returns.
        QTRY_COMPARE_WITH_TIMEOUT(testports::ThreadCount(), nThreadsBefore, 2000);
    }

    void videoStartsWhenDeviceSwitchesToState1()
    {
        DeviceSim sim({"--state", "2", "--size", "320x240"});
        QVERIFY(sim.IsReady());
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", sim.CommandPort(), sim.VideoPort(), 0));
        QVERIFY(WaitFor([&] { return HasPicture(pCamera); }));
        QCOMPARE(pCamera->GetDeviceState(), 1u);
        QCOMPARE(pCamera->GetVideoConnections(), 1u);
        // The program asked for state 1, and the video came only after that.
        const int nSwitch = sim.IndexOf("recv 3703fa7f2000000004000000");
        const int nVideo = sim.IndexOf("# video connected");
        // Needed besides the order check: with no request in the log nSwitch is -1 and any video
        // connection would count as later.
        QVERIFY(nSwitch >= 0);
        QVERIFY(nVideo > nSwitch);
        pCamera->Release();
    }

    void reenteringState1RestartsTheVideo()
    {
        // The device leaves state 1 and comes back: the video connection is
        // made again and the new stream decodes on the same decoder.
        // Late enough for a picture first, also under ThreadSanitizer.
        DeviceSim sim({"--size", "320x240", "--report", "0@3000", "--report", "1@3400"});
        QVERIFY(sim.IsReady());
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", sim.CommandPort(), sim.VideoPort(), 0));
        QVERIFY(WaitFor([&] { return HasPicture(pCamera); }));
        // The live view goes on taking pictures while the command thread
        // connects the video again and the decoding thread decodes.
        QVERIFY(WaitFor([&] {
            HasPicture(pCamera);
            return pCamera->GetVideoConnections() == 2;
        }));
        // Read once the second connection is made; the count runs on across connections. With 90
        // pictures here, the wait below ends at 96, which takes pictures of the new stream.
        const uint64_t uPictures = pCamera->GetPicturesDecoded();
        QVERIFY(uPictures > 0);
        QVERIFY(WaitFor([&] { return HasPicture(pCamera) && pCamera->GetPicturesDecoded() > uPictures + 5; }));
        QCOMPARE(pCamera->GetDeviceState(), 1u);
        QVERIFY(sim.IndexOf("# video closed 0") >= 0);
        // A second connection that is not in the log gives -1 and fails here too.
        QVERIFY(sim.IndexOf("# video connected 1") > sim.IndexOf("# video connected 0"));
        QCOMPARE(pCamera->GetVideoConnections(), 2u);
        pCamera->Release();
    }

    void controlsReachTheDevice()
    {
        DeviceSim sim({"--size", "320x240", "--units", "1"});
        QVERIFY(sim.IsReady());
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", sim.CommandPort(), sim.VideoPort(), 0));
        // The state is known once the device has reported it, so the command connection works
        // before the first control is sent.
        QVERIFY(WaitFor([&] { return pCamera->GetDeviceState() == 1; }));

        QVERIFY(pCamera->Auto());
        QVERIFY(pCamera->LedOn());
        QVERIFY(pCamera->LedOff());
        QVERIFY(pCamera->ZoomIn());
        QVERIFY(pCamera->ZoomOut());
        QVERIFY(pCamera->Brighten());
        QVERIFY(pCamera->Darken());
        QVERIFY(pCamera->FocusFar());
        QVERIFY(pCamera->FocusNear());
        // A control that returns false must send nothing either: the list compared below has no
        // entry for it.
        QVERIFY(!pCamera->Rotate());
        QCOMPARE(pCamera->Mirror(), !kWindowsBuild);
        QVERIFY(!pCamera->Negative());
        QVERIFY(!pCamera->BlackWhite());
        QVERIFY(!pCamera->SpareControl());
        QVERIFY(!pCamera->Freeze());
        QVERIFY(!pCamera->Mosaic());
        QVERIFY(pCamera->StopAdjust());

        // In the order of the calls above: Auto() 8, LedOn() and LedOff() both 2005, ZoomIn() 4,
        // ZoomOut() 5, Brighten() 2, Darken() 3, FocusFar() 9, FocusNear() 10. Mirror() adds 2001
        // where the build has it, and StopAdjust() ends with 6.
        QList<uint32_t> expected = {8, 2005, 2005, 4, 5, 2, 3, 9, 10};
        if (!kWindowsBuild)
            expected.append(2001);
        expected.append(6);
        QVERIFY(WaitFor([&] { return sim.CameraCommands().size() >= expected.size(); }, 5000));
        // The wait above ends as soon as enough commands are there; this pause lets a surplus one
        // arrive and spoil the comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QCOMPARE(sim.CameraCommands(), expected);
        pCamera->Release();
    }

    void unitsBeforeParameterSetAreDropped()
    {
        // Two pictures that need earlier ones, then a stream from its start.
        std::vector<teststream::Unit> units;
        teststream::Options options;
        options.nFrames = 5;
        // A key frame distance above the five pictures leaves unit 0 as the only key frame, so
        // units 3 and 4 cannot be decoded by themselves.
        options.nGop = 100;
        QVERIFY(teststream::Encode(options, units));
        QTemporaryDir dir;
        const QString strInput = dir.path() + "/input.h264";
        QFile file(strInput);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Units 3 and 4 arrive before any parameter set and are dropped; 0, 1 and 2 are decoded.
        // That makes the 5 received, 2 dropped and 3 decoded checked below.
        for (size_t n : {3, 4, 0, 1, 2})
            file.write(reinterpret_cast<const char*>(units[n].data()), qint64(units[n].size()));
        file.close();

        DeviceSim sim({"--input", strInput, "--units", "5"});
        QVERIFY(sim.IsReady());
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", sim.CommandPort(), sim.VideoPort(), 0));
        // The three pictures from the parameter set on, its own unit's included.
        QVERIFY(WaitFor([&] { return pCamera->GetPicturesDecoded() == 3; }));
        // Time for a picture too many to show up in the counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(pCamera->GetUnitsReceived(), 5u);
        QCOMPARE(pCamera->GetUnitsDropped(), 2u);
        QCOMPARE(pCamera->GetPicturesDecoded(), 3u);

        // The picture is that of unit 2 of the stream.
        H264Decoder decoder;
        QVERIFY(decoder.Open(false));
        int nWidth = 0;
        int nHeight = 0;
        for (size_t n : {0, 1, 2})
            decoder.Decode(units[n].data(), int(units[n].size()), &nWidth, &nHeight);
        unsigned char* pBuffer = nullptr;
        int nSize = 0;
        QVERIFY(pCamera->GetFrame(&pBuffer, &nSize, &nWidth, &nHeight));
        // The sizes are compared first, which keeps std::equal from reading past the end of the
        // reference.
        const bool bSame = nSize == decoder.GetFrameSize()
                           && std::equal(pBuffer, pBuffer + nSize, decoder.GetFrameData());
        // Given back before the check, because a failing QVERIFY leaves the function.
        pCamera->ReleaseFrame();
        QVERIFY(bSame);
        pCamera->Release();
    }

    // A phone that sends what cannot be shown: the camera says it is lost
    // (the view shows its sign) instead of freezing silently, and nothing
    // big is allocated on the way.
    void brokenStreamReportsLoss_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        // Kept as an int, so the enumeration needs no registration with Qt's meta types.
        QTest::addColumn<int>("loss");
        QTest::newRow("video header above 32 MiB")
            << QStringList{"--oversize", "video"} << int(AndroidCamera::StreamLoss::UnitTooLarge);
        QTest::newRow("parameter sets announcing 16000 x 16000")
            << QStringList{"--size", "640x480", "--sps-size", "16000x16000"}
            << int(AndroidCamera::StreamLoss::PictureTooLarge);
    }

    void brokenStreamReportsLoss()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, loss);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // The peak of the whole process, which never falls, so only growth beyond it is seen
        // below. Linux counts it in KiB, which makes the quotient MiB.
        const long nPeakBefore = usage.ru_maxrss / 1024;

        DeviceSim sim(simArgs);
        QVERIFY(sim.IsReady());
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", sim.CommandPort(), sim.VideoPort(), 0));
        // Opening succeeds; the loss only comes to light once the stream has been read.
        QVERIFY(pCamera->IsOpened());
        QVERIFY(WaitFor([&] { return !pCamera->IsOpened(); }, 5000));
        QCOMPARE(int(pCamera->GetStreamLoss()), loss);
        QVERIFY(!HasPicture(pCamera));
        // Units that still come are dropped, not decoded.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(!HasPicture(pCamera));
        QCOMPARE(pCamera->GetPicturesDecoded(), 0u);
        getrusage(RUSAGE_SELF, &usage);
        // One 16000 x 16000 picture at four bytes a pixel would take about 977 MiB, so sizing a
        // buffer by the announced picture breaks the limit of 64 by far.
        QVERIFY2(usage.ru_maxrss / 1024 - nPeakBefore < 64,
                 qPrintable(QString("%1 -> %2 MiB").arg(nPeakBefore).arg(usage.ru_maxrss / 1024)));
        pCamera->Release();
    }

    // A device that goes away is reported once, so that the owner can show
    // it and open the camera again; one that only pauses is not.
    void deviceGoesAway_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<bool>("lost");

        QTest::newRow("simulator ended") << QStringList{} << true << true;
        QTest::newRow("command connection closed") << QStringList{"--close-command-after", "3"} << false << true;
        QTest::newRow("picture cut short") << QStringList{"--cut-after", "5"} << false << true;
        // Here the device only stops sending, so no connection ends and the camera must stay open.
        QTest::newRow("video stalls") << QStringList{"--stall-after", "5"} << false << false;
    }
    void deviceGoesAway()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, kill);
        QFETCH(bool, lost);
        const int nThreadsBefore = testports::ThreadCount();
        DeviceSim sim(simArgs + QStringList{"--size", "320x240"});
        QVERIFY(sim.IsReady());
        AndroidCamera* pCamera = new AndroidCamera();
        QVERIFY(pCamera->Open("127.0.0.1", sim.CommandPort(), sim.VideoPort(), 0));
        // A first picture is awaited in every row, because the last check needs one that outlives
        // the loss.
        QVERIFY(WaitFor([&] { return HasPicture(pCamera); }));
        if (kill)
            sim.Stop();
        if (lost)
        {
            QVERIFY(WaitFor([&] { return !pCamera->IsOpened(); }, 2000));
            QVERIFY(pCamera->IsLost());
        }
        else
        {
            // A loss that must not be reported can only be waited for; 1.5 s without new units has
            // to pass quietly.
            QThread::msleep(1500);
            QVERIFY(pCamera->IsOpened());
        }
        // The last picture stays.
        QVERIFY(HasPicture(pCamera));
        QElapsedTimer timer;
        timer.start();
        pCamera->Release();
        // Release() must be quick even with a dead or silent peer, so it cannot sit out a network
        // timeout. The threads get up to 2 s more to end.
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString("Release took %1 ms").arg(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(testports::ThreadCount(), nThreadsBefore, 2000);
    }

    void videoOnlyWithoutCommandPort()
    {
        DeviceSim sim({"--size", "320x240"});
        QVERIFY(sim.IsReady());
        AndroidCamera* pCamera = new AndroidCamera();
        // Command port 0 means no command connection: the video is opened without waiting for a
        // device state.
        QVERIFY(pCamera->Open("127.0.0.1", 0, sim.VideoPort(), 0));
        QVERIFY(WaitFor([&] { return HasPicture(pCamera); }));
        QCOMPARE(sim.IndexOf("# command connected"), -1);
        pCamera->Release();
    }
};

QTEST_GUILESS_MAIN(TestCameraSim)
#include "tst_camerasim.moc"
