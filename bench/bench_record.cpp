// Recording encoder throughput beside ffmpeg, run by hand:
//
//   QT_QPA_PLATFORM=offscreen bench_record_mac [pictures=300] [rounds=2]
//
// Encodes 1080p pictures at 30 fps (3072 kbit/s, as the 1080p recording size)
// through VideoEncoder with its thread limit of 2, and lets the ffmpeg
// program encode the same raw pictures with the same x264 settings and
// conversion. Both write AVI files into a temporary folder. Prints pictures
// per second of each, their ratio, and whether the encoder keeps up with the
// frame rate.

#include "Recorder/VideoEncoder.h"

#include <QGuiApplication>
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

#include <algorithm>
#include <cstdio>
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
        "zerolatency", "-rc-lookahead", "100", "-b:v", QString("%1k").arg(kBitRate), "-maxrate",
        QString("%1k").arg(kBitRate), "-minrate", QString("%1k").arg(kBitRate), "-bufsize", "31457280", "-g",
        QString::number(kFrameRate * 15), "-keyint_min", "0", "-qmin", "10", "-qmax", "25", "-threads", "2",
        "-thread_type", "frame", "-an", "-f", "avi", strFile};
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

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);  // fonts for the test page
    av_log_set_level(AV_LOG_ERROR);
    const int nPictures = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    const int nRounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;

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

    std::printf("%d pictures of %dx%d at %d fps, %d kbit/s, x264 superfast/zerolatency, 2 threads\n", nPictures,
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
