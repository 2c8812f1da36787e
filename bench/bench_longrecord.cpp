// A long recording, simulated faster than real time, run by hand:
//
//   bench_longrecord_mac [seconds=3600] [microphone rates=1.0005,0.9995,1.005]
//
// For each microphone rate (its samples per clock second / 48000), records
// `seconds` of clock time: the writer's clock and the microphone's sound are
// fed directly (SoundSimulation: a tone whose level steps every 5 s of
// sound, buffers arriving 3 to 13 ms after capture, one 300 ms stall of the
// capture thread at a third of the way), 10 pictures a second at 320 x 240.
//
// Side by side in the same run, the reference: the same feed through the
// encoder with the way sound was kept to the clock before (on the feeding
// thread: a whole 1024-sample block cut when the sound runs 20 ms ahead of
// the clock, silence put in when it is 300 ms behind, silence made up at the
// stop).
//
// Reported for both: the largest offset between a level step in the file
// and the moment it was captured (which is when the picture of that moment
// shows), the sound cut and inserted (by the writer's count, and holes of
// 20 ms or more and clicks found in the decoded sound), resident memory at
// the end against the start, and the time Stop took.

#include "RecordTestSupport.h"
#include "Recorder/VideoEncoder.h"
#include "Recorder/VideoWriter.h"
#include "SoundSimulation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
// Resident memory, after giving freed memory back (the analysis of the run
// before decodes a whole hour of sound).
long ResidentKb()
{
    malloc_trim(0);
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct Figures
{
    double dLargestOffsetMs = 0;
    int nMarkers = 0;
    int nMissingMarkers = 0;
    long long nCutSamples = 0;
    long long nFilledSamples = 0;
    int nCuts = 0;
    int nFills = 0;
    int nSilentWindows = 0;
    int nClicks = 0;
    long nMemoryStartKb = 0;
    long nMemoryEndKb = 0;
    double dStopMs = 0;
    double dRunS = 0;
    double dVideo = 0;
    double dSound = 0;
};

// Clicks: second differences far above a steady tone's, counted once per
// 100 ms.
int CountClicks(const QVector<short>& samples, double dFrom, double dTo)
{
    int nClicks = 0;
    int nLast = -48000;
    for (int i = std::max(2, int(dFrom * 48000)); i < std::min<int>(samples.size(), int(dTo * 48000)); ++i)
    {
        const int nBend = std::abs(int(samples[i]) - 2 * int(samples[i - 1]) + int(samples[i - 2]));
        if (nBend > 400 && i - nLast > 4800)
        {
            ++nClicks;
            nLast = i;
        }
    }
    return nClicks;
}

void Analyse(const QString& strFile, const SoundSimulation::Case& c, Figures* pFigures)
{
    const QJsonObject probe = RecordTest::Probe(strFile, true);
    pFigures->dVideo = RecordTest::StreamEnd(probe, 1);
    pFigures->dSound = RecordTest::StreamEnd(probe, 0);
    const QVector<short> samples = RecordTest::DecodeSound(strFile);
    const RecordTest::SoundCheck check = RecordTest::CheckTone(samples, 0.2, c.dSeconds - 0.3, 1500);
    pFigures->nSilentWindows = check.nSilentWindows;
    pFigures->nClicks = CountClicks(samples, 0.2, c.dSeconds - 0.3);
    for (int n = 0;; ++n)
    {
        const double dCaptured = SoundSimulation::MarkerClockTime(c, n);
        if (dCaptured > c.dSeconds - 1)
            break;
        const double dFound = RecordTest::LevelCrossing(samples, dCaptured, 0.6,
                                                        (SoundSimulation::kHigh + SoundSimulation::kLow) / 2 / std::sqrt(2.0));
        ++pFigures->nMarkers;
        if (dFound < 0)
            ++pFigures->nMissingMarkers;
        else
            pFigures->dLargestOffsetMs = std::max(pFigures->dLargestOffsetMs, std::abs(dFound - dCaptured) * 1000);
    }
}

// The recorder as it is.
void RunWriter(const QString& strFile, const SoundSimulation::Case& c, Figures* pFigures)
{
    pFigures->nMemoryStartKb = ResidentKb();
    QElapsedTimer run;
    run.start();
    {
        std::atomic<int64_t> nNow{0};
        VideoWriter writer;
        writer.SetClock([&nNow] { return nNow.load(); });
        writer.SetUseMicrophone(false);
        if (!writer.Start(strFile.toUtf8().constData(), 320, 240, c.nFrameRate, 256, 48000))
            return;
        SoundSimulation::Run(writer, &nNow, c, nullptr, &pFigures->dStopMs);
        pFigures->nCutSamples = writer.CutSoundSamples();
        pFigures->nFilledSamples = writer.FilledSoundSamples();
    }
    pFigures->dRunS = run.elapsed() / 1000.0;
    pFigures->nMemoryEndKb = ResidentKb();
}

// The reference: the same feed, sound kept to the clock as before.
void RunReference(const QString& strFile, const SoundSimulation::Case& c, Figures* pFigures)
{
    using namespace SoundSimulation;
    pFigures->nMemoryStartKb = ResidentKb();
    QElapsedTimer run;
    run.start();
    {
        VideoEncoder encoder(strFile.toUtf8().constData(), "avi", "9.0");
        AudioEncoderParams audio{48000, 2, 48000};
        VideoEncoderParams video{"main", 320, 240, c.nFrameRate, 2, 256};
        if (!encoder.InitAudioEncoder(audio, "libfdk_aac") || !encoder.InitVideoEncoder(video, "libx264")
            || !encoder.WriteHeader())
            return;
        std::vector<unsigned char> picture(64 * 48 * 4, 100);
        std::vector<short> buffer(kFrames * 2);
        uint32_t uRandom = 12345;
        const int64_t nPictureNs = 1000000000LL / c.nFrameRate;
        int64_t nNextPicture = 0;
        int64_t nSample = 0;
        int64_t nLastArrival = 0;
        const int64_t nFrame = kFrames;
        const double dBufferSeconds = double(kFrames) / kRate / c.dMicRate;
        for (int64_t i = 0;; ++i)
        {
            const double dCaptured = (i + 1) * dBufferSeconds;
            if (dCaptured > c.dSeconds)
                break;
            uRandom = uRandom * 1664525u + 1013904223u;
            double dArrival = dCaptured + 0.003 + (uRandom >> 8) % 10000 / 1e6;
            if (c.dStallAt >= 0 && dCaptured >= c.dStallAt && dCaptured < c.dStallAt + c.dStallFor)
                dArrival = c.dStallAt + c.dStallFor + 0.003;
            const int64_t nArrival = std::max(nLastArrival, static_cast<int64_t>(dArrival * 1e9));
            nLastArrival = nArrival;
            while (nNextPicture <= nArrival)
            {
                encoder.EncodeVideoAt(picture.data(), 64, 48, nNextPicture / nPictureNs);
                nNextPicture += nPictureNs;
            }
            for (int j = 0; j < kFrames; ++j, ++nSample)
                buffer[2 * j] = buffer[2 * j + 1] = Sample(nSample);
            // As the writer did on the capture thread.
            const int64_t nClock = nArrival * kRate / 1000000000LL;
            const int64_t nWritten = encoder.SampleCount();
            if (nWritten + nFrame > nClock + nFrame + kRate * 20 / 1000)
            {
                pFigures->nCutSamples += nFrame;
                ++pFigures->nCuts;
                continue;
            }
            const int64_t nLag = nClock - (nWritten + nFrame);
            if (nLag > kRate * 300 / 1000)
            {
                const int64_t nFill = (nLag - kRate * 60 / 1000) / nFrame;
                encoder.EncodeSilence(static_cast<int>(nFill));
                pFigures->nFilledSamples += nFill * nFrame;
                ++pFigures->nFills;
            }
            encoder.EncodeAudio(reinterpret_cast<const unsigned char*>(buffer.data()), kFrames * 4);
        }
        while (nNextPicture <= static_cast<int64_t>(c.dSeconds * 1e9))
        {
            encoder.EncodeVideoAt(picture.data(), 64, 48, nNextPicture / nPictureNs);
            nNextPicture += nPictureNs;
        }
        QElapsedTimer stop;
        stop.start();
        const int64_t nVideoEnd = (encoder.LastVideoPts() + 1) * kRate / c.nFrameRate;
        const int64_t nMissing = nVideoEnd - encoder.AudioPriming() - encoder.SampleCount();
        if (nMissing > nFrame / 2)
            encoder.EncodeSilence(static_cast<int>(std::min<int64_t>((nMissing + nFrame / 2) / nFrame, kRate * 10 / nFrame)));
        encoder.Close();
        pFigures->dStopMs = stop.nsecsElapsed() / 1e6;
    }
    pFigures->dRunS = run.elapsed() / 1000.0;
    pFigures->nMemoryEndKb = ResidentKb();
}

void Print(const char* pName, const Figures& f)
{
    std::printf("  %-10s largest offset %7.1f ms (%d of %d steps found) | cut %8.1f ms (%d times) | inserted %8.1f ms"
                " (%d times) | holes >= 20 ms: %d windows, clicks: %d | video %.2f s, sound %.2f s |"
                " memory %ld -> %ld kB | Stop %.0f ms | run %.1f s\n",
                pName, f.dLargestOffsetMs, f.nMarkers - f.nMissingMarkers, f.nMarkers, f.nCutSamples / 48.0, f.nCuts,
                f.nFilledSamples / 48.0, f.nFills, f.nSilentWindows, f.nClicks, f.dVideo, f.dSound, f.nMemoryStartKb,
                f.nMemoryEndKb, f.dStopMs, f.dRunS);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    const QStringList args = app.arguments();
    const double dSeconds = args.size() > 1 ? args[1].toDouble() : 3600;
    QList<double> rates{1.0005, 0.9995, 1.005};
    if (args.size() > 2)
    {
        rates.clear();
        for (const QString& strRate : args[2].split(','))
            rates << strRate.toDouble();
    }
    QTemporaryDir dir;
    for (double dRate : rates)
    {
        SoundSimulation::Case c;
        c.dMicRate = dRate;
        c.dSeconds = dSeconds;
        c.dStallAt = dSeconds / 3;
        std::printf("%.0f s, microphone %+.2f %% against the clock, a 300 ms stall at %.0f s:\n", dSeconds,
                    (dRate - 1) * 100, c.dStallAt);
        Figures writer;
        const QString strWriter = dir.filePath(QString("writer-%1.avi").arg(dRate));
        RunWriter(strWriter, c, &writer);
        Analyse(strWriter, c, &writer);
        Print("recorder", writer);
        QFile::remove(strWriter);
        Figures reference;
        const QString strReference = dir.filePath(QString("reference-%1.avi").arg(dRate));
        RunReference(strReference, c, &reference);
        Analyse(strReference, c, &reference);
        Print("before", reference);
        QFile::remove(strReference);
    }
    return 0;
}
