// Microphone capture through PortAudio, from a private sound server that
// plays a tone into the default source.

#include "RecordTestSupport.h"
#include "Recorder/AudioCapture.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace
{
// Pa_GetDeviceCount answers paNotInitialized once every initialisation has
// been ended again.
bool PortAudioReleased()
{
    return Pa_GetDeviceCount() == paNotInitialized;
}
} // namespace

class TestAudioCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void buffersOfTheToneArriveInRealTime();
    void noInputDeviceFailsAndReleasesPortAudio();
    void startTwiceAndDestroyReleasesPortAudio();
    void stopWaitsForARunningCallback();
    void soundLostToAnOverflowIsReplacedBySilence();
    void driftIsNotTakenForLostSound_data();
    void driftIsNotTakenForLostSound();

private:
    PulseMicrophone m_microphone;
};

void TestAudioCapture::initTestCase()
{
    QString strError;
    QVERIFY2(m_microphone.Start(&strError), qPrintable("no test microphone: " + strError));
}

void TestAudioCapture::cleanupTestCase()
{
    m_microphone.Stop();
}

void TestAudioCapture::init()
{
    m_microphone.Use();
    QVERIFY(PortAudioReleased());
}

void TestAudioCapture::buffersOfTheToneArriveInRealTime()
{
    std::mutex mutex;
    std::vector<int> lengths;
    int nPeak = 0;
    {
        AudioCapture capture;
        QVERIFY(capture.Start(2, 48000, [&](const unsigned char* pData, int nLength) {
            std::lock_guard<std::mutex> lock(mutex);
            lengths.push_back(nLength);
            const short* pSamples = reinterpret_cast<const short*>(pData);
            for (int i = 0; i < nLength / 2; ++i)
                nPeak = std::max(nPeak, std::abs(int(pSamples[i])));
        }));
        QVERIFY(capture.IsRunning());
        QThread::msleep(300);  // the sound server's start-up burst
        {
            std::lock_guard<std::mutex> lock(mutex);
            lengths.clear();
        }
        QThread::msleep(2000);
        capture.Stop();
        QVERIFY(!capture.IsRunning());
    }
    QVERIFY(PortAudioReleased());
    std::lock_guard<std::mutex> lock(mutex);
    // 1024 stereo 16-bit frames each, and about 2 s worth of them.
    for (int nLength : lengths)
        QCOMPARE(nLength, 4096);
    const double dSeconds = lengths.size() * 1024 / 48000.0;
    QVERIFY2(dSeconds > 1.5 && dSeconds < 2.6, qPrintable(QString("%1 s of sound in 2 s").arg(dSeconds)));
    QVERIFY2(nPeak > 1000, qPrintable(QString("peak %1: silence instead of the tone").arg(nPeak)));
}

void TestAudioCapture::noInputDeviceFailsAndReleasesPortAudio()
{
    PulseMicrophone::UseNoServer();
    bool bCalled = false;
    {
        AudioCapture capture;
        QVERIFY(!capture.Start(2, 48000, [&](const unsigned char*, int) { bCalled = true; }));
        QVERIFY(!capture.IsRunning());
        // Already released after the failed start, not only at destruction.
        QVERIFY(PortAudioReleased());
    }
    QVERIFY(!bCalled);
    QVERIFY(PortAudioReleased());
    // A stream format the device refuses fails the same clean way.
    m_microphone.Use();
    {
        AudioCapture capture;
        QVERIFY(!capture.Start(2, 0, [](const unsigned char*, int) {}));
        QVERIFY(PortAudioReleased());
    }
}

void TestAudioCapture::startTwiceAndDestroyReleasesPortAudio()
{
    std::atomic<int> nFirst{0};
    std::atomic<int> nSecond{0};
    {
        AudioCapture capture;
        QVERIFY(capture.Start(2, 48000, [&](const unsigned char*, int) { ++nFirst; }));
        QThread::msleep(300);
        QVERIFY(capture.Start(2, 48000, [&](const unsigned char*, int) { ++nSecond; }));
        const int nFirstAtRestart = nFirst;
        QThread::msleep(600);
        // The old callback is dropped with the old stream.
        QCOMPARE(nFirst.load(), nFirstAtRestart);
        QVERIFY(nSecond > 0);
    }
    QVERIFY(PortAudioReleased());
}

void TestAudioCapture::stopWaitsForARunningCallback()
{
    std::atomic<bool> bInside{false};
    std::atomic<int> nCalls{0};
    AudioCapture capture;
    QVERIFY(capture.Start(2, 48000, [&](const unsigned char*, int) {
        bInside = true;
        ++nCalls;
        QThread::msleep(40);
        bInside = false;
    }));
    QElapsedTimer timer;
    timer.start();
    while (!bInside && timer.elapsed() < 5000)
        QThread::usleep(200);
    QVERIFY(bInside);
    capture.Stop();
    QVERIFY(!bInside);
    const int nCallsAtStop = nCalls;
    QThread::msleep(200);
    QCOMPARE(nCalls.load(), nCallsAtStop);
}

void TestAudioCapture::soundLostToAnOverflowIsReplacedBySilence()
{
    // The sound server buffers whatever a slow client leaves, so a real
    // overflow cannot be provoked here; after a real start and stop the
    // callback is driven as PortAudio drives it: buffers of 1024 frames
    // whose capture times advance, then one flagged paInputOverflow whose
    // capture time shows how much was lost.
    struct Case
    {
        const char* pName;
        bool bCaptureTimes;  // the host API gives capture times
    };
    for (const Case& c : {Case{"with capture times", true}, Case{"without capture times", false}})
    {
        std::vector<int> lengths;
        std::vector<bool> silent;
        AudioCapture capture;
        QVERIFY(capture.Start(2, 48000, [&](const unsigned char* pData, int nLength) {
            lengths.push_back(nLength);
            silent.push_back(std::all_of(pData, pData + nLength, [](unsigned char b) { return b == 0; }));
        }));
        capture.Stop();
        lengths.clear();
        silent.clear();

        std::vector<short> tone(1024 * 2, 1000);
        PaStreamCallbackTimeInfo time = {};
        const double dStart = 100.0;
        // Without capture times the buffers must come when they are due.
        QElapsedTimer clock;
        clock.start();
        auto feed = [&](int nIndex, double dLost, PaStreamCallbackFlags uFlags) {
            const double dDue = (nIndex + 1) * 1024 / 48000.0 + dLost;
            if (!c.bCaptureTimes)
                while (clock.nsecsElapsed() / 1e9 < dDue)
                    QThread::usleep(500);
            time.inputBufferAdcTime = c.bCaptureTimes ? dStart + nIndex * 1024 / 48000.0 + dLost : 0;
            AudioCapture::StreamCallback(tone.data(), nullptr, 1024, &time, uFlags, &capture);
        };
        for (int i = 0; i < 10; ++i)
            feed(i, 0, 0);
        // 0.5 s lost (about 23 buffers), then the next buffer says so.
        feed(10, 0.5, paInputOverflow);
        feed(11, 0.5, 0);

        const int nFilled = static_cast<int>(capture.FilledFrames() / 1024);
        QCOMPARE(capture.Overflows(), 1);
        QVERIFY2(nFilled >= 21 && nFilled <= 25, qPrintable(QString("%1: %2 buffers").arg(c.pName).arg(nFilled)));
        QCOMPARE(static_cast<int>(lengths.size()), 12 + nFilled);
        for (size_t i = 0; i < lengths.size(); ++i)
        {
            QCOMPARE(lengths[i], 4096);
            // The silence comes where the sound was lost: before the flagged buffer.
            QCOMPARE(bool(silent[i]), i >= 10 && i < 10 + static_cast<size_t>(nFilled));
        }
    }
}

void TestAudioCapture::driftIsNotTakenForLostSound_data()
{
    QTest::addColumn<double>("dMicRate");
    QTest::newRow("microphone 0.5 % fast") << 1.005;
    QTest::newRow("microphone 0.5 % slow") << 0.995;
    QTest::newRow("microphone on time") << 1.0;
}

void TestAudioCapture::driftIsNotTakenForLostSound()
{
    // 2000 buffers (43 s) from a microphone whose clock is off the host's:
    // their capture times drift by a fifth of a second against the sample
    // count. Then an overflow loses 0.1 s: that, and only that, is filled.
    QFETCH(double, dMicRate);
    int64_t nDelivered = 0;
    AudioCapture capture;
    QVERIFY(capture.Start(2, 48000, [&](const unsigned char*, int nLength) { nDelivered += nLength / 4; }));
    capture.Stop();
    nDelivered = 0;
    std::vector<short> tone(1024 * 2, 1000);
    PaStreamCallbackTimeInfo time = {};
    const double dBuffer = 1024 / 48000.0 / dMicRate;
    double dAdc = 100.0;
    for (int i = 0; i < 2000; ++i)
    {
        time.inputBufferAdcTime = dAdc;
        AudioCapture::StreamCallback(tone.data(), nullptr, 1024, &time, 0, &capture);
        dAdc += dBuffer;
    }
    dAdc += 0.1;
    time.inputBufferAdcTime = dAdc;
    AudioCapture::StreamCallback(tone.data(), nullptr, 1024, &time, paInputOverflow, &capture);
    const int64_t nFilled = capture.FilledFrames();
    QCOMPARE(capture.Overflows(), 1);
    // 0.1 s is 4.7 buffers: 5 of them.
    QVERIFY2(nFilled == 5 * 1024, qPrintable(QString("%1 frames filled").arg(nFilled)));
    QCOMPARE(nDelivered, qint64(2001 + 5) * 1024);
}

QTEST_GUILESS_MAIN(TestAudioCapture)
#include "tst_audiocapture.moc"
