// The recording front end with a real (private) microphone: pictures from a
// paced thread, sound from PortAudio, the file checked with ffprobe.

#include "BuildConfig.h"
#include "RecordTestSupport.h"
#include "SoundSimulation.h"
#include "Recorder/RecordingFile.h"
#include "Recorder/SoundClock.h"
#include "Recorder/VideoWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace
{
std::vector<unsigned char> Picture(int nWidth, int nHeight, int nIndex)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(nWidth) * nHeight * 4);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * nWidth + x) * 4];
            p[0] = static_cast<unsigned char>(x + nIndex);
            p[1] = static_cast<unsigned char>(y);
            p[2] = 128;
        }
    return pixels;
}

// Feeds pictures at the frame rate, as the recording thread does.
class PicturePump
{
public:
    PicturePump(VideoWriter* pWriter, int nFrameRate) : m_pWriter(pWriter), m_nInterval(1000 / nFrameRate)
    {
        m_thread = std::thread([this] {
            const auto pixels = Picture(320, 240, 0);
            while (m_bRunning)
            {
                QElapsedTimer timer;
                timer.start();
                m_pWriter->AddVideoFrame(pixels.data(), 320, 240);
                ++m_nPictures;
                const qint64 nElapsed = timer.elapsed();
                QThread::msleep(nElapsed < m_nInterval ? m_nInterval - nElapsed : 1);
            }
        });
    }
    // Until the first pictures are in.
    bool WaitForPictures(int nCount)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_nPictures < nCount && timer.elapsed() < 10000)
            QThread::msleep(5);
        return m_nPictures >= nCount;
    }
    int Stop()
    {
        m_bRunning = false;
        m_thread.join();
        return m_nPictures;
    }

private:
    VideoWriter* m_pWriter;
    int m_nInterval;
    std::atomic<bool> m_bRunning{true};
    std::atomic<int> m_nPictures{0};
    std::thread m_thread;
};
} // namespace

class TestVideoWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void recordingHasSoundAsLongAsItLasted();
    void zeroPicturesWithSound();
    void stopWhileSoundIsArriving();
    void noMicrophone();
    void fileThatCannotBeCreated();
    void unsupportedSizeFailsCleanly();
    void soundKeepsToTheRecordingClock();
    void soundFollowsTheMicrophoneClockSoftly_data();
    void soundFollowsTheMicrophoneClockSoftly();
    void clockPastFiftyThreeHours();
    void soundAfterAStallIsLateNotLost_data();
    void soundAfterAStallIsLateNotLost();
    void syncedEveryFewSecondsAndAtStop();
    void killedRecordingIsMadeWhole();
    void damagedFilesAreRefusedCleanly();
    void repairBeyondTheFileSizeLimit();
    void repairStopsAtOnceOnAHugeDamagedFile();
    void tornWriteLeavesNoHalfPacket();

private:
    PulseMicrophone m_microphone;
    QTemporaryDir m_dir;
};

void TestVideoWriter::initTestCase()
{
    QString strError;
    QVERIFY2(m_microphone.Start(&strError), qPrintable("no test microphone: " + strError));
}

void TestVideoWriter::cleanupTestCase()
{
    m_microphone.Stop();
}

void TestVideoWriter::init()
{
    m_microphone.Use();
}

void TestVideoWriter::recordingHasSoundAsLongAsItLasted()
{
    const QString strFile = m_dir.filePath("tone.avi");
    constexpr int nFrameRate = 20;
    QElapsedTimer lasted;
    VideoWriter writer;
    QVERIFY(writer.Start(strFile.toUtf8().constData(), 640, 360, nFrameRate, 1024, 48000));
    lasted.start();
    QVERIFY(writer.HasSoundCapture());
    PicturePump pump(&writer, nFrameRate);
    QThread::msleep(3000);
    const int nPictures = pump.Stop();
    // The sound runs from the start until the microphone stops, first thing in Stop.
    const double dLasted = lasted.elapsed() / 1000.0;
    writer.Stop();

    QString strError;
    const QJsonObject probe = RecordTest::Probe(strFile, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    const QJsonArray streams = RecordTest::Streams(probe);
    QCOMPARE(streams.size(), 2);
    QCOMPARE(streams[0].toObject().value("codec_name").toString(), QString("aac"));
    QCOMPARE(streams[0].toObject().value("sample_rate").toString(), QString("48000"));
    QCOMPARE(streams[0].toObject().value("channels").toInt(), 2);
    QCOMPARE(streams[1].toObject().value("codec_name").toString(), QString("h264"));
    QCOMPARE(streams[1].toObject().value("profile").toString(), QString("Main"));
    QCOMPARE(streams[1].toObject().value("width").toInt(), 640);
    QCOMPARE(streams[1].toObject().value("height").toInt(), 360);

    // The video lasts as long as the recording ran, to the picture
    // interval, and so does the sound; the sound is the tone, not silence.
    const int nPackets = RecordTest::Packets(probe, 1).size();
    QVERIFY2(nPackets >= nPictures - 1 && nPackets <= nPictures + 1,
             qPrintable(QString("%1 packets of %2 pictures").arg(nPackets).arg(nPictures)));
    const double dInterval = 1.0 / nFrameRate;
    const double dVideo = RecordTest::StreamEnd(probe, 1);
    const double dSound = RecordTest::StreamEnd(probe, 0);
    qInfo("recording %.3f s, video %.3f s, sound %.3f s, %d pictures", dLasted, dVideo, dSound, nPictures);
    QVERIFY2(dVideo >= dLasted - 0.01 && dVideo <= dLasted + dInterval + 0.02,
             qPrintable(QString("video %1 s, recording %2 s").arg(dVideo).arg(dLasted)));
    QVERIFY2(qAbs(dSound - dVideo) <= dInterval,
             qPrintable(QString("sound %1 s, video %2 s").arg(dSound).arg(dVideo)));
    const double dVolume = RecordTest::MeanVolume(strFile);
    QVERIFY2(dVolume > -40, qPrintable(QString("mean volume %1 dB").arg(dVolume)));
    QVERIFY2(RecordTest::DecodesCleanly(strFile, &strError), qPrintable(strError));
}

void TestVideoWriter::zeroPicturesWithSound()
{
    const QString strFile = m_dir.filePath("no-pictures.avi");
    {
        VideoWriter writer;
        QVERIFY(writer.Start(strFile.toUtf8().constData(), 1280, 720, 25, 1024, 48000));
        QThread::msleep(300);
        writer.Stop();
    }
    QString strError;
    const QJsonObject probe = RecordTest::Probe(strFile, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    QCOMPARE(RecordTest::Streams(probe).size(), 2);
    QCOMPARE(RecordTest::Packets(probe, 1).size(), 0);
    QVERIFY(RecordTest::Packets(probe, 0).size() > 0);
}

void TestVideoWriter::stopWhileSoundIsArriving()
{
    // Stop right while buffers come in, several times: it completes quickly,
    // and every file is finished.
    for (int i = 0; i < 4; ++i)
    {
        const QString strFile = m_dir.filePath(QString("stop-%1.avi").arg(i));
        VideoWriter writer;
        QVERIFY(writer.Start(strFile.toUtf8().constData(), 320, 240, 10, 512, 48000));
        PicturePump pump(&writer, 10);
        QVERIFY(pump.WaitForPictures(1));
        QThread::msleep(150 + 37 * i);
        pump.Stop();
        QElapsedTimer timer;
        timer.start();
        writer.Stop();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString("Stop took %1 ms").arg(timer.elapsed())));
        QString strError;
        QVERIFY2(RecordTest::DecodesCleanly(strFile, &strError), qPrintable(strError));
        QCOMPARE(RecordTest::Streams(RecordTest::Probe(strFile)).size(), 2);
    }
}

void TestVideoWriter::noMicrophone()
{
    PulseMicrophone::UseNoServer();
    const QString strFile = m_dir.filePath("silent.avi");
    VideoWriter writer;
    const bool bStarted = writer.Start(strFile.toUtf8().constData(), 320, 240, 10, 512, 48000);
    QVERIFY(!writer.HasSoundCapture());
    if (!kWindowsBuild)
    {
        // macOS build: no recording without a microphone, and no empty file.
        QVERIFY(!bStarted);
        QVERIFY(!writer.HasEncoder());
        QVERIFY(!QFileInfo::exists(strFile));
        return;
    }
    // Windows build: the pictures are recorded beside an empty sound stream.
    QVERIFY(bStarted);
    PicturePump pump(&writer, 10);
    QVERIFY(pump.WaitForPictures(12));
    const int nPictures = pump.Stop();
    writer.Stop();
    QVERIFY(!writer.HasEncoder());  // given up at once in this build
    QString strError;
    const QJsonObject probe = RecordTest::Probe(strFile, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    const QJsonArray streams = RecordTest::Streams(probe);
    QCOMPARE(streams.size(), 2);
    QCOMPARE(streams[0].toObject().value("codec_name").toString(), QString("aac"));
    QCOMPARE(RecordTest::Packets(probe, 0).size(), 0);
    QVERIFY(qAbs(RecordTest::Packets(probe, 1).size() - nPictures) <= 1);
}

void TestVideoWriter::fileThatCannotBeCreated()
{
    const QString strFile = m_dir.filePath("missing/folder/x.avi");
    VideoWriter writer;
    QVERIFY(!writer.Start(strFile.toUtf8().constData(), 320, 240, 10, 512, 48000));
    QVERIFY(!writer.HasEncoder());
    QVERIFY(!writer.HasSoundCapture());
    writer.Stop();  // harmless
}

void TestVideoWriter::unsupportedSizeFailsCleanly()
{
    // H.264 in 4:2:0 needs even sizes: the start fails and leaves no file.
    const QString strFile = m_dir.filePath("odd.avi");
    VideoWriter writer;
    QVERIFY(!writer.Start(strFile.toUtf8().constData(), 321, 241, 10, 512, 48000));
    QVERIFY(!writer.HasEncoder());
    QVERIFY(!QFileInfo::exists(strFile));
}

void TestVideoWriter::soundKeepsToTheRecordingClock()
{
    // Without a microphone the Windows build records on; the sound is then
    // handed in here as a capture thread would: first a lump that claims more
    // sound than time has passed, then nothing for a second (sound lost),
    // then paced buffers again.
    if (!kWindowsBuild)
        QSKIP("the macOS build records nothing without a microphone");
    PulseMicrophone::UseNoServer();
    const QString strFile = m_dir.filePath("clocked-sound.avi");
    VideoWriter writer;
    QVERIFY(writer.Start(strFile.toUtf8().constData(), 320, 240, 10, 512, 48000));
    QElapsedTimer lasted;
    lasted.start();
    PicturePump pump(&writer, 10);
    const std::vector<unsigned char> tone = [] {
        std::vector<unsigned char> bytes(4096);
        for (size_t i = 0; i < bytes.size(); i += 2)
            bytes[i + 1] = static_cast<unsigned char>((i / 64) % 2 ? 0x20 : 0xE0);
        return bytes;
    }();
    // 1 s of sound at once, at the start: only what the clock allows stays.
    for (int i = 0; i < 47; ++i)
        writer.OnAudioCaptured(tone.data(), 4096);
    QThread::msleep(1000);
    // A second without sound: the next buffer comes after silence.
    writer.OnAudioCaptured(tone.data(), 4096);
    const double dLastSound = lasted.nsecsElapsed() / 1e9;
    pump.Stop();
    writer.Stop();

    const QJsonObject probe = RecordTest::Probe(strFile, true);
    const double dSound = RecordTest::StreamEnd(probe, 0);
    const double dVideo = RecordTest::StreamEnd(probe, 1);
    qInfo("video %.3f s, sound %.3f s, last sound handed in at %.3f s", dVideo, dSound, dLastSound);
    // The sound ends about when its last buffer was handed in: not ahead of
    // the clock (the encoder's priming and one frame aside), and the silent
    // second made up.
    QVERIFY2(dSound <= dLastSound + 0.05 && dSound >= dLastSound - 0.2,
             qPrintable(QString("sound %1 s, last handed in at %2 s").arg(dSound).arg(dLastSound)));
    QVERIFY(dSound <= dVideo);
    // The second without sound is silent in the file, not filled by the
    // lump that came too early.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-i", strFile, "-map", "0:a:0", "-af",
                            "atrim=0.2:0.8,volumedetect", "-f", "null", "-"});
    QVERIFY(ffmpeg.waitForFinished(60000));
    const QString strLog = QString::fromUtf8(ffmpeg.readAllStandardError());
    const QRegularExpressionMatch match = QRegularExpression("max_volume: (-?[0-9.]+|-inf) dB").match(strLog);
    QVERIFY2(match.hasMatch(), qPrintable(strLog.right(500)));
    QVERIFY2(match.captured(1) == "-inf" || match.captured(1).toDouble() < -60, qPrintable(match.captured(0)));
}

void TestVideoWriter::soundFollowsTheMicrophoneClockSoftly_data()
{
    QTest::addColumn<double>("dMicRate");
    QTest::addColumn<double>("dSeconds");
    QTest::addColumn<double>("dStallAt");
    QTest::addColumn<double>("dStallFor");
    QTest::addColumn<double>("dCatchUp");
    // Two minutes: long enough for a block to be cut or a hole put in
    // where the sound is kept in step by cutting and filling.
    QTest::newRow("microphone 0.5 % fast") << 1.005 << 120.0 << -1.0 << 0.0 << 0.0;
    QTest::newRow("microphone 0.5 % slow") << 0.995 << 120.0 << -1.0 << 0.0 << 0.0;
    // The capture thread stalls 300 ms, then delivers all it held: late,
    // not lost.
    QTest::newRow("sound 300 ms late") << 1.0 << 30.0 << 12.0 << 0.3 << 0.0;
    QTest::newRow("sound 300 ms late, microphone slow") << 0.995 << 30.0 << 20.0 << 0.3 << 0.0;
    // A longer stall whose backlog comes in only a little faster than
    // sound is captured (a busy machine): still late, not lost.
    QTest::newRow("sound 1.5 s late, caught up at twice the pace") << 1.0 << 40.0 << 12.0 << 1.5 << 2.0;
    QTest::newRow("sound 3 s late, caught up at 1.5 times the pace, microphone fast")
        << 1.005 << 40.0 << 12.0 << 3.0 << 1.5;
}

void TestVideoWriter::soundFollowsTheMicrophoneClockSoftly()
{
    QFETCH(double, dMicRate);
    QFETCH(double, dSeconds);
    QFETCH(double, dStallAt);
    QFETCH(double, dStallFor);
    QFETCH(double, dCatchUp);
    const QString strFile = m_dir.filePath(QString("clock-%1.avi").arg(QTest::currentDataTag()));
    SoundSimulation::Case c;
    c.dMicRate = dMicRate;
    c.dSeconds = dSeconds;
    c.dStallAt = dStallAt;
    c.dStallFor = dStallFor;
    c.dCatchUp = dCatchUp;
    std::atomic<int64_t> nNow{0};
    VideoWriter writer;
    writer.SetClock([&nNow] { return nNow.load(); });
    writer.SetUseMicrophone(false);
    QVERIFY(writer.Start(strFile.toUtf8().constData(), 320, 240, c.nFrameRate, 256, 48000));
    SoundSimulation::Run(writer, &nNow, c);
    qInfo("cut %lld samples, filled %lld samples, largest offset %.1f ms",
          static_cast<long long>(writer.CutSoundSamples()), static_cast<long long>(writer.FilledSoundSamples()),
          writer.LargestSoundOffsetMs());

    // Nothing cut, nothing filled: only stretched or squeezed.
    QCOMPARE(writer.CutSoundSamples(), qint64(0));
    QCOMPARE(writer.FilledSoundSamples(), qint64(0));

    // Sound and video as long as the recording.
    const QJsonObject probe = RecordTest::Probe(strFile, true);
    const double dVideo = RecordTest::StreamEnd(probe, 1);
    const double dSound = RecordTest::StreamEnd(probe, 0);
    qInfo("video %.3f s, sound %.3f s", dVideo, dSound);
    QVERIFY2(qAbs(dVideo - dSeconds) <= 0.15, qPrintable(QString("video %1 s").arg(dVideo)));
    QVERIFY2(qAbs(dSound - dVideo) <= 0.1, qPrintable(QString("sound %1 s, video %2 s").arg(dSound).arg(dVideo)));

    // No hole and no click a listener would hear.
    const QVector<short> samples = RecordTest::DecodeSound(strFile);
    QVERIFY(samples.size() > dSeconds * 48000 * 0.9);
    const RecordTest::SoundCheck check = RecordTest::CheckTone(samples, 0.2, dSeconds - 0.3, 1500);
    qInfo("silent windows %d (first at %.3f s), largest bend %d at %.3f s", check.nSilentWindows,
          check.dFirstSilence, check.nLargestBend, check.dLargestBendAt);
    QVERIFY2(check.nSilentWindows == 0, qPrintable(QString("silence at %1 s").arg(check.dFirstSilence)));
    QVERIFY2(check.nLargestBend < 400, qPrintable(QString("click at %1 s").arg(check.dLargestBendAt)));

    // Every level step lands within 40 ms of when it was captured, which is
    // when the picture of that moment shows.
    double dLargest = 0;
    int nMarkers = 0;
    for (int n = 0;; ++n)
    {
        const double dCaptured = SoundSimulation::MarkerClockTime(c, n);
        if (dCaptured > dSeconds - 1)
            break;
        const double dFound =
            RecordTest::LevelCrossing(samples, dCaptured, 0.5, (SoundSimulation::kHigh + SoundSimulation::kLow) / 2 / std::sqrt(2.0));
        QVERIFY2(dFound >= 0, qPrintable(QString("marker %1 (%2 s) not found").arg(n).arg(dCaptured)));
        dLargest = std::max(dLargest, qAbs(dFound - dCaptured));
        ++nMarkers;
    }
    qInfo("%d markers, largest offset %.1f ms", nMarkers, dLargest * 1000);
    QVERIFY2(dLargest <= 0.040, qPrintable(QString("sound %1 ms off its time").arg(dLargest * 1000)));
}

void TestVideoWriter::soundAfterAStallIsLateNotLost_data()
{
    QTest::addColumn<double>("dStallFor");
    QTest::addColumn<double>("dCatchUp");  // pace of the backlog; 0: lost, never delivered
    QTest::newRow("1.5 s, caught up at twice the pace") << 1.5 << 2.0;
    QTest::newRow("1.5 s, caught up at 1.5 times the pace") << 1.5 << 1.5;
    QTest::newRow("3 s, caught up at twice the pace") << 3.0 << 2.0;
    QTest::newRow("3 s, all at once") << 3.0 << 100.0;
    QTest::newRow("1.5 s lost") << 1.5 << 0.0;
}

void TestVideoWriter::soundAfterAStallIsLateNotLost()
{
    // The sound clock alone: a microphone at the clock's rate, buffers 5 ms
    // after capture, a stall at 10 s; the backlog then comes in faster than
    // sound is captured until it has caught up (or, lost, never comes).
    QFETCH(double, dStallFor);
    QFETCH(double, dCatchUp);
    const double dStallAt = 10;
    SoundClock clock(48000);
    double dOutput = 0;
    int64_t nFilled = 0;
    int64_t nCut = 0;
    int64_t nLastArrival = 0;
    for (int i = 0; i < 48000 * 40 / 1024; ++i)
    {
        const double dCaptured = (i + 1) * 1024 / 48000.0;
        double dArrival = dCaptured + 0.005;
        if (dCaptured >= dStallAt && dCatchUp == 0 && dCaptured < dStallAt + dStallFor)
            continue;
        if (dCaptured >= dStallAt && dCatchUp > 0)
            dArrival = std::max(dArrival, dStallAt + dStallFor + (dCaptured - dStallAt) / dCatchUp);
        const int64_t nArrival = std::max(nLastArrival, static_cast<int64_t>(dArrival * 1e9));
        nLastArrival = nArrival;
        clock.Observe(nArrival, 1024);
        if (!clock.IsSettled())
            continue;
        const SoundClock::Placement placement = clock.Place(1024, static_cast<int64_t>(dOutput), nArrival);
        dOutput += placement.nFill + (1024 - placement.nSkip) * placement.dRatio;
        if (i > 48000 / 1024)  // past the start's own placement
        {
            nFilled += placement.nFill;
            nCut += placement.nSkip;
        }
    }
    qInfo("filled %lld ms, cut %lld ms, ratio %.4f", static_cast<long long>(nFilled * 1000 / 48000),
          static_cast<long long>(nCut * 1000 / 48000), clock.Ratio());
    QCOMPARE(nCut, int64_t(0));
    if (dCatchUp == 0)
        QVERIFY2(qAbs(nFilled - dStallFor * 48000) < 48000 * 0.05, qPrintable(QString::number(nFilled)));
    else
        QCOMPARE(nFilled, int64_t(0));
    // Back in step with nothing left to correct.
    QVERIFY2(qAbs(clock.Ratio() - 1.0) < 0.002, qPrintable(QString::number(clock.Ratio())));
}

void TestVideoWriter::clockPastFiftyThreeHours()
{
    // Sound placed 60 hours into a recording (nanoseconds times 48000 no
    // longer fit 64 bits after 53 hours): it lands where it was captured,
    // with nothing filled or cut.
    const int64_t nStart = 60LL * 3600 * 1000000000LL;
    SoundClock clock(48000);
    int64_t nOutput = 60LL * 3600 * 48000;
    auto arrival = [nStart](int i) { return nStart + (i + 1) * 1024LL * 1000000000LL / 48000 + 5000000; };
    int nPlaced = 0;
    for (int i = 0; i < 2000; ++i)
    {
        clock.Observe(arrival(i), 1024);
        if (!clock.IsSettled())
            continue;
        // Everything observed so far is placed in order.
        while (nPlaced <= i)
        {
            const SoundClock::Placement placement = clock.Place(1024, nOutput, arrival(nPlaced));
            QVERIFY(placement.nSkip < 1024);
            nOutput += placement.nFill + 1024 - placement.nSkip;
            ++nPlaced;
        }
    }
    QVERIFY2(qAbs(clock.Offset()) < 0.002, qPrintable(QString::number(clock.Offset())));
    QVERIFY2(clock.LargestOffsetMs() < 10, qPrintable(QString::number(clock.LargestOffsetMs())));
    QCOMPARE(clock.FilledSamples(), qint64(0));
    QCOMPARE(clock.CutSamples(), qint64(0));
}

void TestVideoWriter::syncedEveryFewSecondsAndAtStop()
{
    QVERIFY(VideoWriter::kSyncIntervalMs <= 10000);
    const QString strFile = m_dir.filePath("synced.avi");
    VideoWriter writer;
    writer.SetUseMicrophone(false);
    QVERIFY(writer.Start(strFile.toUtf8().constData(), 320, 240, 10, 256, 48000));
    PicturePump pump(&writer, 10);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(writer.SyncCount() == 0);
    while (writer.SyncCount() < 2 && timer.elapsed() < 3 * VideoWriter::kSyncIntervalMs)
        QThread::msleep(50);
    const qint64 nElapsed = timer.elapsed();
    QVERIFY2(writer.SyncCount() >= 2, qPrintable(QString("%1 syncs in %2 ms").arg(writer.SyncCount()).arg(nElapsed)));
    QVERIFY(nElapsed >= VideoWriter::kSyncIntervalMs);
    pump.Stop();
    writer.Stop();
    QVERIFY(writer.IsSaved());
}

namespace
{
// The child process of killedRecordingIsMadeWhole: records pictures and
// a tone in real time into the file until it is killed.
int RecordUntilKilled(const char* pPath)
{
    VideoWriter writer;
    writer.SetUseMicrophone(false);
    if (!writer.Start(pPath, 320, 240, 10, 512, 48000))
        return 2;
    PicturePump pump(&writer, 10);
    std::vector<short> tone(1024 * 2);
    QElapsedTimer timer;
    timer.start();
    for (int64_t i = 0;; ++i)
    {
        for (int j = 0; j < 1024; ++j)
            tone[2 * j] = tone[2 * j + 1] = static_cast<short>(8000 * std::sin(2 * M_PI * 440 * (i * 1024 + j) / 48000.0));
        const qint64 nDue = (i + 1) * 1024 * 1000 / 48000;
        while (timer.elapsed() < nDue)
            QThread::msleep(2);
        writer.OnAudioCaptured(reinterpret_cast<const unsigned char*>(tone.data()), 4096);
        if (i == 10)
        {
            std::fputs("recording\n", stdout);
            std::fflush(stdout);
        }
    }
}
} // namespace

void TestVideoWriter::killedRecordingIsMadeWhole()
{
    // A recording whose program is killed (a crash; a power cut after the
    // last sync is the same to the file) has no index: players misread it.
    // The repair copies its streams into a whole file.
    const QString strFile = m_dir.filePath("killed.avi");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PAVILUX_TEST_RECORD_UNTIL_KILLED", strFile);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted(10000));
    QVERIFY(child.waitForReadyRead(20000));
    QElapsedTimer recorded;
    recorded.start();
    QThread::msleep(8000);
    const double dRecorded = recorded.elapsed() / 1000.0;
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QVERIFY(RecordingFile::IsUnfinished(strFile.toStdString()));
    QVERIFY(!RecordingFile::IsInUse(strFile.toStdString()));
    // As killed, players cannot tell its length.
    const QJsonObject killed = RecordTest::Probe(strFile, false, nullptr);
    QVERIFY(!killed.value("format").toObject().contains("duration"));
    const qint64 nKilledSize = QFileInfo(strFile).size();
    std::string strError;
    QVERIFY2(RecordingFile::Repair(strFile.toStdString(), &strError), strError.c_str());
    QVERIFY(!RecordingFile::IsUnfinished(strFile.toStdString()));
    QVERIFY(!QFileInfo::exists(strFile + ".repair"));
    QVERIFY(QFileInfo(strFile).size() > nKilledSize / 2);

    // ffprobe reports the length (all but the last moments before the kill)
    // and both streams; the file decodes cleanly.
    const QJsonObject probe = RecordTest::Probe(strFile, true, nullptr);
    const QJsonObject format = probe.value("format").toObject();
    bool bOk = false;
    const double dDuration = format.value("duration").toString().toDouble(&bOk);
    qInfo("recorded about %.1f s, repaired file %.3f s", dRecorded, dDuration);
    QVERIFY2(bOk && dDuration > dRecorded - 1.5 && dDuration < dRecorded + 1.5,
             qPrintable(QString("duration %1, recorded %2 s").arg(format.value("duration").toString()).arg(dRecorded)));
    QCOMPARE(RecordTest::Streams(probe).size(), 2);
    qInfo("sound ends %.3f s, video %.3f s", RecordTest::StreamEnd(probe, 0), RecordTest::StreamEnd(probe, 1));
    QVERIFY(qAbs(RecordTest::StreamEnd(probe, 0) - RecordTest::StreamEnd(probe, 1)) < 1.0);
    QString strErrors;
    QVERIFY2(RecordTest::DecodesCleanly(strFile, &strErrors), qPrintable(strErrors));
    // Seeking works: sound from three quarters in, found through the index
    // (every sound packet is a key packet; the pictures have one key
    // picture every 15 s).
    const double dSeekTo = dDuration * 0.75;
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-read_intervals", QString("%1%+#1").arg(dSeekTo, 0, 'f', 2),
                              "-select_streams", "a", "-show_entries", "packet=pts_time", "-of", "csv=p=0", strFile});
    QVERIFY(ffprobe.waitForFinished(30000));
    const double dSeekFound = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().section('\n', 0, 0).toDouble(&bOk);
    QVERIFY2(bOk && qAbs(dSeekFound - dSeekTo) < 0.1,
             qPrintable(QString("seek to %1 found %2").arg(dSeekTo).arg(dSeekFound)));
}

void TestVideoWriter::damagedFilesAreRefusedCleanly()
{
    // Files in the save folder that look unfinished but hold nothing a
    // repair could save: refused, left as they were, nothing left beside.
    QByteArray noise(4000, '\0');
    uint32_t u = 7;
    for (char& c : noise)
    {
        u = u * 1664525u + 1013904223u;
        c = static_cast<char>(u >> 24);
    }
    // The start of a real recording, cut inside its header.
    const QString strReal = m_dir.filePath("real-start.avi");
    {
        VideoWriter writer;
        writer.SetUseMicrophone(false);
        QVERIFY(writer.Start(strReal.toUtf8().constData(), 160, 120, 10, 128, 48000));
        writer.Stop();
    }
    QFile real(strReal);
    QVERIFY(real.open(QIODevice::ReadOnly));
    const QByteArray realStart = real.read(300);
    struct Case
    {
        const char* pName;
        QByteArray bytes;
        bool bUnfinished;
    };
    const QByteArray openRiff = QByteArray("RIFF\xff\xff\xff\xff" "AVI ", 12);
    const Case cases[] = {
        {"open RIFF, then noise", openRiff + noise, true},
        {"open RIFF only", openRiff, true},
        {"header cut short", QByteArray(realStart).replace(4, 4, QByteArray("\xff\xff\xff\xff", 4)), true},
        {"RIFF size past the end", QByteArray("RIFF\x00\x00\x10\x00" "AVI ", 12) + noise, true},
        {"no AVI", noise, false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases)
    {
        const QString strFile = m_dir.filePath(QString("damaged-%1.avi").arg(c.pName));
        QFile file(strFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        QCOMPARE(RecordingFile::IsUnfinished(strFile.toStdString()), c.bUnfinished);
        std::string strError;
        QVERIFY2(!RecordingFile::Repair(strFile.toStdString(), &strError), c.pName);
        QVERIFY2(!strError.empty(), c.pName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), c.bytes);
        QVERIFY(!QFileInfo::exists(strFile + ".repair"));
    }
    // A pipe under a recording's name: looked at without waiting for a writer.
    const QString strPipe = m_dir.filePath("pipe.avi");
    QVERIFY(::mkfifo(strPipe.toUtf8().constData(), 0644) == 0);
    QVERIFY(!RecordingFile::IsUnfinished(strPipe.toStdString()));
    QVERIFY(!RecordingFile::IsInUse(strPipe.toStdString()));
}

namespace
{
// A recording fed directly (faster than real time) and then cut short, as a
// crash leaves it: its RIFF part runs past the end of the file.
bool MakeCutRecording(const QString& strFile, double dSeconds)
{
    std::atomic<int64_t> nNow{0};
    {
        VideoWriter writer;
        writer.SetClock([&nNow] { return nNow.load(); });
        writer.SetUseMicrophone(false);
        if (!writer.Start(strFile.toUtf8().constData(), 320, 240, 10, 256, 48000))
            return false;
        SoundSimulation::Case c;
        c.dSeconds = dSeconds;
        SoundSimulation::Run(writer, &nNow, c);
    }
    const qint64 nSize = QFileInfo(strFile).size();
    return ::truncate(strFile.toUtf8().constData(), nSize * 3 / 4) == 0
           && RecordingFile::IsUnfinished(strFile.toStdString());
}

// Child process: repairs the file, under a file size limit or stopped after
// a while when asked. Exit status 0: refused, 3: repaired.
int RepairInChild(const char* pPath)
{
    if (const char* pLimit = std::getenv("PAVILUX_TEST_REPAIR_FILE_LIMIT"))
    {
        // As a process starts: the signal of the file size limit kills.
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit = {};
        limit.rlim_cur = limit.rlim_max = std::strtoull(pLimit, nullptr, 10);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    }
    std::atomic<bool> bAbort{false};
    std::thread aborter;
    if (const char* pAbortMs = std::getenv("PAVILUX_TEST_REPAIR_ABORT_MS"))
    {
        const int nMs = std::atoi(pAbortMs);
        aborter = std::thread([&bAbort, nMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
            bAbort = true;
        });
    }
    std::string strError;
    const bool bRepaired = RecordingFile::Repair(pPath, &strError, &bAbort);
    std::printf("%s\n", bRepaired ? "repaired" : strError.c_str());
    std::fflush(stdout);
    if (aborter.joinable())
        aborter.join();
    return bRepaired ? 3 : 0;
}

// Runs the repair of strFile in a child process with these settings; the
// child's output (or how it ended) in *pOutput.
bool RunRepairChild(const QString& strFile, const QMap<QString, QString>& settings, int nTimeoutMs, int* pStatus,
                    QString* pOutput)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PAVILUX_TEST_REPAIR", strFile);
    for (auto it = settings.begin(); it != settings.end(); ++it)
        env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!child.waitForStarted(10000))
    {
        *pOutput = "did not start";
        return false;
    }
    if (!child.waitForFinished(nTimeoutMs))
    {
        child.kill();
        child.waitForFinished(10000);
        *pOutput = QString("still running after %1 ms").arg(nTimeoutMs);
        return false;
    }
    *pOutput = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    if (child.exitStatus() != QProcess::NormalExit)
    {
        *pOutput += " (ended by a signal)";
        return false;
    }
    *pStatus = child.exitCode();
    return true;
}

// Whether the file's chunks, walked from its start, end exactly at its end:
// no chunk is cut short. Open parts (RIFF or LIST with no size, or one past
// the end) are walked into, whole ones skipped.
bool EndsOnAWholeChunk(const QByteArray& bytes, QString* pWhy)
{
    const qint64 nSize = bytes.size();
    qint64 nPos = 0;
    auto le32 = [&bytes](qint64 n) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + n;
        return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    };
    while (nPos + 8 <= nSize)
    {
        const QByteArray tag = bytes.mid(nPos, 4);
        const quint32 uSize = le32(nPos + 4);
        const qint64 nEnd = nPos + 8 + uSize + (uSize & 1);
        if ((tag == "RIFF" || tag == "LIST") && (uSize == 0xFFFFFFFFu || nEnd > nSize))
            nPos += 12;
        else
            nPos = nEnd;
    }
    *pWhy = QString("chunks end at %1, the file at %2").arg(nPos).arg(nSize);
    return nPos == nSize;
}

// A disk that fails part-way through a write once the file has grown past
// g_nTearAt: the first such write is cut in half, the rest of it fails.
std::atomic<int64_t> g_nTearAt{-1};
std::atomic<int> g_nTearStep{0};
std::atomic<int64_t> g_nTornAt{-1};
ssize_t TearingWrite(int nFile, const void* pData, size_t nBytes, off_t nOffset)
{
    const int64_t nAt = g_nTearAt;
    if (nAt >= 0 && g_nTearStep == 0 && nOffset >= nAt && nBytes >= 64)
    {
        g_nTearStep = 1;
        g_nTornAt = nOffset;
        return ::pwrite(nFile, pData, nBytes / 2, nOffset);
    }
    if (g_nTearStep == 1)
    {
        g_nTearStep = 2;
        errno = EIO;
        return -1;
    }
    return ::pwrite(nFile, pData, nBytes, nOffset);
}
} // namespace

void TestVideoWriter::repairBeyondTheFileSizeLimit()
{
    // A recording left unfinished that is larger than the file size limit
    // the program now runs under: its copy cannot be made. The repair says
    // so; it never ends the program (the start-up repair runs before any
    // recording), and the file stays as it was.
    const QString strFile = m_dir.filePath("beyond-limit.avi");
    QVERIFY(MakeCutRecording(strFile, 20));
    QFile file(strFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY(before.size() > 64 * 1024);
    int nStatus = -1;
    QString strOutput;
    QVERIFY2(RunRepairChild(strFile, {{"PAVILUX_TEST_REPAIR_FILE_LIMIT", QString::number(before.size() / 2)}}, 60000,
                            &nStatus, &strOutput),
             qPrintable(strOutput));
    QCOMPARE(nStatus, 0);
    QVERIFY(!strOutput.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == before);
    QVERIFY(!QFileInfo::exists(strFile + ".repair"));
    // Without the limit it is made whole.
    QVERIFY2(RunRepairChild(strFile, {}, 60000, &nStatus, &strOutput), qPrintable(strOutput));
    QCOMPARE(nStatus, 3);
    QVERIFY(!RecordingFile::IsUnfinished(strFile.toStdString()));
    // The packet the cut went through is left out: every packet decodes.
    QString strErrors;
    QVERIFY2(RecordTest::DecodesCleanly(strFile, &strErrors), qPrintable(strErrors));
}

void TestVideoWriter::repairStopsAtOnceOnAHugeDamagedFile()
{
    // An "unfinished" file of 8 GiB that holds nothing but zeros after its
    // first bytes: FFmpeg spends minutes looking for its streams. Closing
    // the window stops the start-up repair; it must stop then, not when
    // FFmpeg is done.
    const QString strFile = m_dir.filePath("huge-damaged.avi");
    {
        QFile file(strFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF\xff\xff\xff\xff" "AVI ", 12));
        if (!file.resize(qint64(8) << 30))
            QSKIP("no room for a sparse 8 GiB file here");
    }
    QVERIFY(RecordingFile::IsUnfinished(strFile.toStdString()));
    QElapsedTimer timer;
    timer.start();
    int nStatus = -1;
    QString strOutput;
    const bool bEnded =
        RunRepairChild(strFile, {{"PAVILUX_TEST_REPAIR_ABORT_MS", "300"}}, 20000, &nStatus, &strOutput);
    qInfo("repair ended after %lld ms: %s", static_cast<long long>(timer.elapsed()), qPrintable(strOutput));
    QVERIFY2(bEnded, qPrintable(strOutput));
    QCOMPARE(nStatus, 0);
    QCOMPARE(QFileInfo(strFile).size(), qint64(8) << 30);
    QVERIFY(!QFileInfo::exists(strFile + ".repair"));
    QFile::remove(strFile);
}

void TestVideoWriter::tornWriteLeavesNoHalfPacket()
{
    // Room was reserved, yet the disk fails in the middle of a packet (an
    // I/O error, a stick pulled): what reached the file ends in half a
    // packet. The file is cut back to the last whole one and made whole in
    // the background: it plays to the tear, every packet decodes.
    const QString strFile = m_dir.filePath("torn.avi");
    // Held up: the repair's copy cannot be made yet, so the torn file can
    // be looked at as it was left.
    QVERIFY(QDir(m_dir.path()).mkdir("torn.avi.repair"));
    g_nTearStep = 0;
    g_nTornAt = -1;
    g_nTearAt = 150 * 1024;
    RecordingFile::SetWriteFunction(&TearingWrite);
    std::atomic<int64_t> nNow{0};
    {
        VideoWriter writer;
        writer.SetClock([&nNow] { return nNow.load(); });
        writer.SetUseMicrophone(false);
        QVERIFY(writer.Start(strFile.toUtf8().constData(), 320, 240, 10, 256, 48000));
        SoundSimulation::Case c;
        c.dSeconds = 30;
        SoundSimulation::Run(writer, &nNow, c);
    }
    RecordingFile::SetWriteFunction(nullptr);
    g_nTearAt = -1;
    RecordingFile::WaitForJobs();
    // Torn, and the write after it failed: the recording stopped there.
    QVERIFY(g_nTornAt >= 0);
    QCOMPARE(g_nTearStep.load(), 2);
    QFile torn(strFile);
    QVERIFY(torn.open(QIODevice::ReadOnly));
    QString strWhy;
    QVERIFY2(EndsOnAWholeChunk(torn.readAll(), &strWhy), qPrintable(strWhy));
    torn.close();
    QVERIFY(RecordingFile::IsUnfinished(strFile.toStdString()));

    QVERIFY(QDir(m_dir.path()).rmdir("torn.avi.repair"));
    std::string strError;
    QVERIFY2(RecordingFile::Repair(strFile.toStdString(), &strError), strError.c_str());
    QVERIFY(!QFileInfo::exists(strFile + ".repair"));
    QVERIFY(!RecordingFile::IsUnfinished(strFile.toStdString()));
    QVERIFY(QFileInfo(strFile).size() <= g_nTornAt + 64 * 1024);
    const QJsonObject probe = RecordTest::Probe(strFile, true);
    bool bOk = false;
    const double dDuration = probe.value("format").toObject().value("duration").toString().toDouble(&bOk);
    qInfo("torn at byte %lld, repaired file %.3f s", static_cast<long long>(g_nTornAt.load()), dDuration);
    QVERIFY2(bOk && dDuration > 1.0 && dDuration < 30.0, qPrintable(QString::number(dDuration)));
    QString strErrors;
    QVERIFY2(RecordTest::DecodesCleanly(strFile, &strErrors), qPrintable(strErrors));
}

int main(int argc, char** argv)
{
    if (const char* pPath = std::getenv("PAVILUX_TEST_RECORD_UNTIL_KILLED"))
        return RecordUntilKilled(pPath);
    if (const char* pPath = std::getenv("PAVILUX_TEST_REPAIR"))
        return RepairInChild(pPath);
    QCoreApplication app(argc, argv);
    TestVideoWriter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_videowriter.moc"
