// Recording benchmarks beside ffmpeg, run by hand:
//
//   QT_QPA_PLATFORM=offscreen bench_record_mac [seconds=60]
//
// Records through the real recorder (the render widget fed by a synthetic
// camera, the recording thread, the writer, the microphone of a private
// PulseAudio server) for the given time at 1080p and at 720p, at the default
// frame rate, and in the same run lets the ffmpeg program record the same
// kind of source (a generated moving picture, the same sound server) with the
// same settings for the same time. Prints for each: resident memory added
// while recording, how long the stop took, and video and sound length
// against the wall time.
//
//   QT_QPA_PLATFORM=offscreen bench_record_mac throughput [pictures=300] [rounds=2]
//
// Encoder throughput: encodes 1080p pictures at 30 fps (3072 kbit/s) through
// VideoEncoder with its thread limit of 2, and lets ffmpeg encode the same
// raw pictures with the same x264 settings and conversion.

#include "Globals.h"
#include "RecordTestSupport.h"
#include "Recorder/VideoEncoder.h"
#include "Settings.h"
#include "VideoRenderWidget.h"
#include "VideoViewRecorder.h"

#include <QApplication>
#include <QJsonObject>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameRate = 30;
constexpr int kBitRate = 3072;
constexpr int kDistinct = 30;  // pictures made, then repeated

// What a document camera shows: a printed page with lines of text and a
// photo, slowly panned, with a hand-drawn stroke moving over it and a little
// sensor noise.
std::vector<unsigned char> MakePicture(int nIndex)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(236, 232, 220));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(nIndex * 3, nIndex);
    painter.fillRect(QRect(200, 100, 1500, 900), QColor(250, 250, 248));
    QFont font("DejaVu Sans", 18);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int nLine = 0; nLine < 24; ++nLine)
        painter.drawText(240, 150 + nLine * 34,
                         QString("Line %1: the quick brown fox jumps over the lazy dog 0123456789").arg(nLine));
    QLinearGradient gradient(1250, 300, 1650, 700);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(200, 140, 40));
    painter.fillRect(QRect(1250, 300, 400, 400), gradient);
    painter.resetTransform();
    painter.setPen(QPen(QColor(220, 0, 0), 6));
    painter.drawLine(300, 900, 300 + nIndex * 40, 600 + nIndex * 10);
    painter.end();

    std::vector<unsigned char> pixels(image.constBits(), image.constBits() + image.sizeInBytes());
    unsigned int uSeed = 12345u + nIndex;
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        uSeed = uSeed * 1103515245u + 12345u;
        const int nNoise = static_cast<int>((uSeed >> 16) & 3) - 1;
        for (int c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<unsigned char>(std::clamp(pixels[i + c] + nNoise, 0, 255));
    }
    return pixels;
}

// CPU seconds (user + system) of this process's threads or of its finished children.
double CpuSeconds(int nWho)
{
    rusage usage = {};
    getrusage(nWho, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double RunEncoder(const std::vector<std::vector<unsigned char>>& pictures, int nPictures, const QString& strFile)
{
    QElapsedTimer timer;
    timer.start();
    VideoEncoder encoder(strFile.toUtf8().constData(), "avi", "9.0");
    AudioEncoderParams audio{48000, 2, 48000};
    VideoEncoderParams video{"main", kWidth, kHeight, kFrameRate, 2, kBitRate};
    if (!encoder.InitAudioEncoder(audio, "libfdk_aac") || !encoder.InitVideoEncoder(video, "libx264")
        || !encoder.WriteHeader())
    {
        std::fprintf(stderr, "encoder set-up failed\n");
        return -1;
    }
    for (int i = 0; i < nPictures; ++i)
        encoder.EncodeVideo(pictures[i % pictures.size()].data(), kWidth, kHeight);
    encoder.Close();
    return timer.nsecsElapsed() / 1e9;
}

double RunFfmpeg(const QString& strRaw, int nPictures, const QString& strFile)
{
    const QStringList args = {
        "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s",
        QString("%1x%2").arg(kWidth).arg(kHeight), "-r", QString::number(kFrameRate), "-i", strRaw,
        "-frames:v", QString::number(nPictures), "-filter_threads", "1", "-sws_flags", "bicubic",
        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "main", "-preset", "superfast", "-tune",
        "zerolatency", "-rc-lookahead", "0", "-x264-params", "bframes=0:sync-lookahead=0", "-b:v", QString("%1k").arg(kBitRate), "-maxrate",
        QString("%1k").arg(kBitRate), "-minrate", QString("%1k").arg(kBitRate), "-bufsize", "31457280", "-g",
        QString::number(kFrameRate * 15), "-keyint_min", "0", "-qmin", "10", "-qmax", "25", "-threads", "2",
        "-thread_type", "slice", "-an", "-f", "avi", strFile};
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
    {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}
} // namespace

int ThroughputMain(int argc, char** argv)
{
    const int nPictures = argc > 2 ? std::max(1, atoi(argv[2])) : 300;
    const int nRounds = argc > 3 ? std::max(1, atoi(argv[3])) : 2;

    QTemporaryDir dir;
    std::vector<std::vector<unsigned char>> pictures;
    QFile raw(dir.filePath("pictures.bgr0"));
    if (!raw.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < kDistinct; ++i)
    {
        pictures.push_back(MakePicture(i));
        raw.write(reinterpret_cast<const char*>(pictures.back().data()), pictures.back().size());
    }
    raw.close();

    std::printf("%d pictures of %dx%d at %d fps, %d kbit/s, x264 superfast/zerolatency, 2 slice threads\n", nPictures,
                kWidth, kHeight, kFrameRate, kBitRate);
    double dBestOurs = 1e9;
    double dBestFfmpeg = 1e9;
    double dBestOursCpu = 1e9;
    double dBestFfmpegCpu = 1e9;
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        const double dOursCpu0 = CpuSeconds(RUSAGE_SELF);
        const double dOurs = RunEncoder(pictures, nPictures, dir.filePath("ours.avi"));
        const double dOursCpu = CpuSeconds(RUSAGE_SELF) - dOursCpu0;
        const double dFfmpegCpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const double dFfmpeg = RunFfmpeg(raw.fileName(), nPictures, dir.filePath("ffmpeg.avi"));
        const double dFfmpegCpu = CpuSeconds(RUSAGE_CHILDREN) - dFfmpegCpu0;
        if (dOurs < 0 || dFfmpeg < 0)
            return 1;
        std::printf("round %d: VideoEncoder %.2f s (%.1f fps, %.2f CPU s), ffmpeg %.2f s (%.1f fps, %.2f CPU s)\n",
                    nRound + 1, dOurs, nPictures / dOurs, dOursCpu, dFfmpeg, nPictures / dFfmpeg, dFfmpegCpu);
        dBestOurs = std::min(dBestOurs, dOurs);
        dBestFfmpeg = std::min(dBestFfmpeg, dFfmpeg);
        dBestOursCpu = std::min(dBestOursCpu, dOursCpu);
        dBestFfmpegCpu = std::min(dBestFfmpegCpu, dFfmpegCpu);
    }
    // On a busy machine wall time says little; CPU time per picture says how
    // fast 2 free cores would go.
    std::printf("CPU: VideoEncoder %.1f ms, ffmpeg %.1f ms a picture (%.1f %%); on 2 free cores at most %.1f and "
                "%.1f fps\n",
                1000 * dBestOursCpu / nPictures, 1000 * dBestFfmpegCpu / nPictures,
                100.0 * dBestOursCpu / dBestFfmpegCpu, 2 * nPictures / dBestOursCpu, 2 * nPictures / dBestFfmpegCpu);
    const double dOursFps = nPictures / dBestOurs;
    const double dFfmpegFps = nPictures / dBestFfmpeg;
    std::printf("best: VideoEncoder %.1f fps, ffmpeg %.1f fps, VideoEncoder takes %.1f %% of ffmpeg's time%s\n",
                dOursFps, dFfmpegFps, 100.0 * dBestOurs / dBestFfmpeg,
                dOursFps >= kFrameRate ? ", keeps up with 30 fps" : ", SLOWER than 30 fps");
    std::printf("sizes: VideoEncoder %lld bytes, ffmpeg %lld bytes\n",
                static_cast<long long>(QFile(dir.filePath("ours.avi")).size()),
                static_cast<long long>(QFile(dir.filePath("ffmpeg.avi")).size()));
    return 0;
}

namespace
{
// Resident memory of this process in bytes.
int64_t ResidentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Highest resident memory of a process, from /proc/<pid>/status (VmHWM).
int64_t PeakResidentBytes(qint64 nPid)
{
    QFile status(QString("/proc/%1/status").arg(nPid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

struct Figures
{
    double dWall = 0;      // s, start to the stop request
    double dStop = 0;      // s, the stop request until the file was finished
    double dVideo = 0;     // s
    double dSound = 0;     // s
    int64_t nAdded = 0;    // bytes of resident memory added, at the highest
    int nFrameRate = 0;
};

void Print(const char* pWho, const QSize& size, const Figures& f)
{
    const double dInterval = 1.0 / f.nFrameRate;
    std::printf("%-10s %4dx%-4d  memory +%6.1f MB  stop %6.3f s  wall %7.3f s  video %7.3f s (%+.3f)  "
                "sound %7.3f s (%+.3f)  sound-video %+.3f s  [interval %.3f s]\n",
                pWho, size.width(), size.height(), f.nAdded / 1048576.0, f.dStop, f.dWall, f.dVideo,
                f.dVideo - f.dWall, f.dSound, f.dSound - f.dWall, f.dSound - f.dVideo, dInterval);
}

// A camera at 30 fps: a printed page panned slowly, with noise, as frames of
// the recording size handed to the render widget.
class SyntheticCamera
{
public:
    SyntheticCamera(VideoRenderWidget* pWidget, const QSize& size) : m_pWidget(pWidget)
    {
        for (int i = 0; i < 30; ++i)
        {
            QImage image(size, QImage::Format_ARGB32);
            image.fill(QColor(236, 232, 220));
            QPainter painter(&image);
            painter.scale(size.width() / 1920.0, size.height() / 1080.0);
            painter.translate(i * 3, i);
            painter.fillRect(QRect(200, 100, 1500, 900), QColor(250, 250, 248));
            painter.setFont(QFont("DejaVu Sans", 18));
            for (int nLine = 0; nLine < 24; ++nLine)
                painter.drawText(240, 150 + nLine * 34, QString("Line %1: the quick brown fox jumps over the lazy dog").arg(nLine));
            painter.fillRect(QRect(1250, 300, 400, 400), QColor(30 + i * 5, 90, 160));
            painter.end();
            m_frames.push_back(image);
        }
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_pWidget->SetImage(m_frames[m_nNext++ % m_frames.size()]); });
        m_timer.start(33);
    }

private:
    VideoRenderWidget* m_pWidget;
    std::vector<QImage> m_frames;
    size_t m_nNext = 0;
    QTimer m_timer;
};

bool RecordOurs(const QSize& size, int nRecordIndex, int nSeconds, Figures* pFigures)
{
    QTemporaryDir root;
    QSettings settings(root.filePath("config.ini"), QSettings::IniFormat);
    g_pSettings = &settings;
    Settings::Write(Settings::kGroupSetting, Settings::kKeySavePath, root.path());
    Settings::Write(Settings::kGroupSetting, Settings::kKeyRecordResolution, nRecordIndex);
    pFigures->nFrameRate = Settings::FramesPerSecond();

    QWidget view;
    view.resize(960, 540);
    auto* pWidget = new VideoRenderWidget(&view);
    pWidget->resize(960, 540);
    view.show();
    SyntheticCamera camera(pWidget, size);
    VideoViewRecorder recorder(&view);
    // Settle: the camera's pictures and the renderer's buffers exist.
    QTest::qWait(3000);
    const int64_t nBefore = ResidentBytes();
    std::atomic<bool> bSampling{true};
    std::atomic<int64_t> nPeak{nBefore};
    std::thread sampler([&] {
        while (bSampling)
        {
            nPeak = std::max(nPeak.load(), ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    QElapsedTimer wall;
    recorder.StartOrStop(pWidget, size.width(), size.height());
    wall.start();
    const QString strPath = recorder.RecordingPath();
    bool bOk = recorder.IsRecording();
    if (bOk)
    {
        QTest::qWait(nSeconds * 1000);
        pFigures->dWall = wall.nsecsElapsed() / 1e9;
        QElapsedTimer stop;
        stop.start();
        recorder.StartOrStop(pWidget, size.width(), size.height());
        pFigures->dStop = stop.nsecsElapsed() / 1e9;
    }
    bSampling = false;
    sampler.join();
    pFigures->nAdded = nPeak - nBefore;
    g_pSettings = nullptr;
    if (!bOk)
        return false;
    const QJsonObject probe = RecordTest::Probe(strPath, true);
    pFigures->dVideo = RecordTest::StreamEnd(probe, 1);
    pFigures->dSound = RecordTest::StreamEnd(probe, 0);
    return true;
}

bool RecordFfmpeg(const QSize& size, int nBitRate, int nFrameRate, int nSeconds, Figures* pFigures)
{
    QTemporaryDir dir;
    const QString strFile = dir.filePath("ffmpeg.avi");
    pFigures->nFrameRate = nFrameRate;
    // The same source kind (a generated moving picture at 30 fps, taken at
    // the recording rate), the same microphone, the same settings.
    const QStringList args = {
        "-nostdin", "-v", "error", "-y", "-re", "-f", "lavfi", "-i",
        QString("testsrc2=size=%1x%2:rate=30").arg(size.width()).arg(size.height()), "-f", "pulse", "-i", "default",
        "-map", "1:a", "-map", "0:v", "-r", QString::number(nFrameRate), "-sws_flags", "bicubic", "-pix_fmt",
        "yuv420p", "-c:v", "libx264", "-profile:v", "main", "-preset", "superfast", "-tune", "zerolatency",
        "-rc-lookahead", "0", "-x264-params", "bframes=0:sync-lookahead=0", "-b:v", QString("%1k").arg(nBitRate),
        "-maxrate", QString("%1k").arg(nBitRate), "-minrate", QString("%1k").arg(nBitRate), "-bufsize", "31457280",
        "-g", QString::number(nFrameRate * 15), "-keyint_min", "0", "-qmin", "10", "-qmax", "25", "-threads", "2",
        "-thread_type", "slice", "-c:a", "aac", "-b:a", "48k", "-ar", "48000", "-ac", "2", "-f", "avi", strFile};
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer wall;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForStarted(5000))
        return false;
    wall.start();
    QThread::msleep(static_cast<unsigned long>(nSeconds) * 1000);
    pFigures->dWall = wall.nsecsElapsed() / 1e9;
    const int64_t nPeak = PeakResidentBytes(ffmpeg.processId());
    QElapsedTimer stop;
    stop.start();
    ffmpeg.terminate();  // ffmpeg finishes the file on SIGTERM
    if (!ffmpeg.waitForFinished(30000))
        return false;
    pFigures->dStop = stop.nsecsElapsed() / 1e9;
    pFigures->nAdded = nPeak;
    const QJsonObject probe = RecordTest::Probe(strFile, true);
    pFigures->dVideo = RecordTest::StreamEnd(probe, 1);
    pFigures->dSound = RecordTest::StreamEnd(probe, 0);
    return true;
}

int RecordingMain(int argc, char** argv)
{
    const int nSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    PulseMicrophone microphone;
    QString strError;
    if (!microphone.Start(&strError))
    {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(strError));
        return 1;
    }
    std::printf("%d s recordings; memory: ours is what recording added to the program, ffmpeg's its whole peak\n",
                nSeconds);
    struct Case
    {
        QSize size;
        int nRecordIndex;
        int nBitRate;
    };
    const Case cases[] = {{QSize(1920, 1080), 1, 3072}, {QSize(1280, 720), 0, 1024}};
    int nResult = 0;
    for (const Case& c : cases)
    {
        Figures ours;
        Figures reference;
        if (!RecordOurs(c.size, c.nRecordIndex, nSeconds, &ours))
        {
            std::fprintf(stderr, "recording failed\n");
            nResult = 1;
            continue;
        }
        Print("Pavilux", c.size, ours);
        if (!RecordFfmpeg(c.size, c.nBitRate, ours.nFrameRate, nSeconds, &reference))
        {
            std::fprintf(stderr, "ffmpeg failed\n");
            nResult = 1;
            continue;
        }
        Print("ffmpeg", c.size, reference);
        std::fflush(stdout);
    }
    microphone.Stop();
    return nResult;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);  // fonts for the test page, widgets for the recorder
    av_log_set_level(AV_LOG_ERROR);
    if (argc > 1 && QByteArray(argv[1]) == "throughput")
        return ThroughputMain(argc, argv);
    return RecordingMain(argc, argv);
}
