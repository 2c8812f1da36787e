// Glass-to-glass latency of the real main window fed by an Android camera on
// loopback: from the moment a unit is written to the video socket to the
// paint of the render widget that shows its picture, at 1080p30 and 4K30,
// with the CPU the program used per second. Both builds' windows and
// `ffmpeg -fflags nobuffer -flags low_delay` decoding the same units are
// measured in one run, interleaved, one table:
//
//   QT_QPA_PLATFORM=offscreen build/bin/pavilux-bench-latency-mac [seconds] [1080p] [--before DIR]
//
// The other build's window runs in pavilux-bench-latency-win beside this
// program (started with --window SIZE SECONDS, it prints one result line).
// --before DIR adds the windows of the benches built in DIR (another tree's
// build/bin, e.g. the code before a change) to each round.
//
// Each picture carries its number as 16 black or white blocks along its top
// edge; the paint reads it back from the picture the renderer draws, and
// ffmpeg's pictures are read the same way. ffmpeg's latency ends when it has
// written the picture's blocks (cut out and averaged to 16 bytes), its CPU is
// taken from a second run without that output. The stream is made once with
// libx264 (constrained baseline as phones send, no B-frames, one access unit
// per picture, a key frame every 37) and written by a thread of this program
// at 30 units a second; it is kept in the temporary folder for later runs.

#include "BuildConfig.h"
#include "Camera/AndroidCamera.h"
#include "Globals.h"
#include "IDeviceMgr.h"
#include "IVideoRender.h"
#include "Lecternia.h"
#include "Settings.h"
#include "TestStream.h"
#include "VideoRenderWidget.h"
#include "VideoView.h"
#include "VideoViewWidget.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kFps = 30;
constexpr int kBits = 16;
// Pictures of the first seconds are left out: connection, first key frame,
// and a reader that starts slowly on a busy machine.
constexpr int kSkipped = 2 * kFps;

double NowMs()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ChildrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int BlockSize(int nWidth) { return nWidth / (kBits + 4); }

// The picture number as blocks along the top edge, over a moving pattern.
void FillNumbered(std::vector<unsigned char>& bgra, int nWidth, int nHeight, int nIndex)
{
    teststream::FillBands(bgra, nWidth, nHeight, nIndex);
    const int nBlock = BlockSize(nWidth);
    for (int b = 0; b < kBits; ++b)
    {
        const unsigned char v = (nIndex >> b) & 1 ? 255 : 0;
        for (int y = 0; y < nBlock; ++y)
            for (int x = b * nBlock; x < (b + 1) * nBlock; ++x)
            {
                unsigned char* p = bgra.data() + (size_t(y) * nWidth + x) * 4;
                p[0] = p[1] = p[2] = v;
            }
    }
}

// The picture may be shown smaller than it was sent (converted into the
// shown size): the blocks are read where they lie at that size.
int ReadNumber(const QImage& image, int nWidth)
{
    if (image.isNull() || image.width() > nWidth || image.width() < nWidth / 8)
        return -1;
    const int nBlock = BlockSize(nWidth);
    const double dScale = double(image.width()) / nWidth;
    int nIndex = 0;
    for (int b = 0; b < kBits; ++b)
    {
        const QRgb c = image.pixel(int((b * nBlock + nBlock / 2) * dScale), int(nBlock / 2 * dScale));
        if (qGreen(c) > 128)
            nIndex |= 1 << b;
    }
    return nIndex;
}

// Writes units at 30 a second to the one connection it accepts, remembering
// when each was handed to the socket. With bFramed the Android video header
// and trailer go around each unit; without, the bare byte stream (ffmpeg).
class UnitWriter
{
public:
    UnitWriter(const std::vector<teststream::Unit>& units, bool bFramed) : m_units(units), m_bFramed(bFramed)
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_nListen, 1);
        socklen_t nLen = sizeof(addr);
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_uPort = ntohs(addr.sin_port);
        m_pWritten.reset(new std::atomic<double>[units.size()]);
        for (size_t i = 0; i < units.size(); ++i)
            m_pWritten[i] = 0;
        m_thread = std::thread([this] { Run(); });
    }
    ~UnitWriter()
    {
        m_bStop = true;
        shutdown(m_nListen, SHUT_RDWR);
        m_thread.join();
        close(m_nListen);
    }
    uint16_t Port() const { return m_uPort; }
    double WrittenMs(int n) const { return n >= 0 && size_t(n) < m_units.size() ? m_pWritten[size_t(n)].load() : 0; }
    bool Done() const { return m_bDone; }
    double CpuMs() const { return m_dCpuMs; }

private:
    void Run()
    {
        const int nSocket = accept(m_nListen, nullptr, nullptr);
        if (nSocket < 0)
            return;
        const Clock::time_point tpStart = Clock::now();
        const double dCpu = ThreadCpuMs();
        for (size_t i = 0; i < m_units.size() && !m_bStop; ++i)
        {
            std::this_thread::sleep_until(tpStart + std::chrono::microseconds(int64_t(i) * 1000000 / kFps));
            const teststream::Unit& unit = m_units[i];
            std::vector<unsigned char> data;
            if (m_bFramed)
            {
                data.assign(32, 0);
                const uint32_t n = uint32_t(unit.size());
                data[16] = n & 0xFF;
                data[17] = (n >> 8) & 0xFF;
                data[18] = (n >> 16) & 0xFF;
                data[19] = (n >> 24) & 0xFF;
            }
            data.insert(data.end(), unit.begin(), unit.end());
            if (m_bFramed)
                data.insert(data.end(), 4, 0);
            m_pWritten[i] = NowMs();
            size_t uSent = 0;
            while (uSent < data.size())
            {
                const ssize_t n = send(nSocket, data.data() + uSent, data.size() - uSent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                uSent += size_t(n);
            }
        }
        m_dCpuMs = ThreadCpuMs() - dCpu;
        m_bDone = true;
        // The peer reads to the end before the connection goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(nSocket);
    }

    const std::vector<teststream::Unit>& m_units;
    bool m_bFramed;
    int m_nListen = -1;
    uint16_t m_uPort = 0;
    std::unique_ptr<std::atomic<double>[]> m_pWritten;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<double> m_dCpuMs{0};
    std::thread m_thread;
};

// One Android camera reached on the writer's port, without a command channel.
class BenchDeviceMgr final : public IDeviceMgr
{
public:
    uint16_t m_uPort = 0;
    void Refresh() override {}
    int GetDeviceCount() override { return m_uPort ? 1 : 0; }
    const char* GetCameraName(int nIndex) override { return nIndex == 0 ? "bench phone" : nullptr; }
    int FindCamera(const char* pName) override { return pName && std::string(pName) == "bench phone" ? 0 : -1; }
    const char* GetCameraId(int nIndex) override { return nIndex == 0 ? "" : nullptr; }
    int FindCameraById(const char*) override { return -1; }
    ICamera* CreateCamera(int nIndex, int) override
    {
        if (nIndex != 0 || !m_uPort)
            return nullptr;
        auto* pCamera = new AndroidCamera();
        if (!pCamera->Open("127.0.0.1", 0, m_uPort, 0))
        {
            pCamera->Release();
            return nullptr;
        }
        return pCamera;
    }
};

// Times the paints of the render widget that show a picture for the first time.
class PaintWatch : public QObject
{
public:
    PaintWatch(VideoRenderWidget* pWidget, int nWidth) : m_pWidget(pWidget), m_nWidth(nWidth)
    {
        pWidget->installEventFilter(this);
    }
    std::vector<double> m_vecShown;   // by picture number, 0 when never shown
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pObject != m_pWidget || pEvent->type() != QEvent::Paint)
            return false;
        // The paint itself first: the time taken is when the picture is drawn.
        static_cast<QObject*>(m_pWidget)->event(pEvent);
        const double dNow = NowMs();
        const int n = ReadNumber(m_pWidget->GetVideoRender()->PeekLastImage(), m_nWidth);
        if (n >= 0 && size_t(n) < m_vecShown.size() && m_vecShown[size_t(n)] == 0)
            m_vecShown[size_t(n)] = dNow;
        return true;
    }

private:
    VideoRenderWidget* m_pWidget;
    int m_nWidth;
};

void Wait(int nMs)
{
    QEventLoop loop;
    QTimer::singleShot(nMs, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Result
{
    double dP50 = 0, dP95 = 0, dMax = 0;
    int nShown = 0;
    double dCpuPerSecond = 0;
};

Result Stats(std::vector<double> vec, int nSent, double dCpuMs, double dWallMs)
{
    Result r;
    r.nShown = int(vec.size());
    r.dCpuPerSecond = dWallMs > 0 ? dCpuMs / dWallMs : 0;
    (void)nSent;
    if (vec.empty())
        return r;
    std::sort(vec.begin(), vec.end());
    r.dP50 = vec[vec.size() / 2];
    r.dP95 = vec[std::min(vec.size() - 1, vec.size() * 95 / 100)];
    r.dMax = vec.back();
    return r;
}

Result RunWindow(const std::vector<teststream::Unit>& units, int nWidth)
{
    UnitWriter writer(units, true);
    auto* pMgr = new BenchDeviceMgr;
    pMgr->m_uPort = writer.Port();
    g_pDeviceMgr = pMgr;
    Lecternia* pWindow = new Lecternia();
    pWindow->resize(1280, 800);
    pWindow->show();
    VideoView* pView = pWindow->findChild<VideoView*>();
    PaintWatch watch(pView->GetViewWidget()->GetRenderWidget(), nWidth);
    watch.m_vecShown.assign(units.size(), 0);
    QElapsedTimer wall;
    double dCpuStart = 0;
    bool bStarted = false;
    while (!writer.Done())
    {
        Wait(10);
        if (!bStarted && writer.WrittenMs(kSkipped) > 0)
        {
            bStarted = true;
            wall.start();
            dCpuStart = ProcessCpuMs();
        }
    }
    const double dCpu = ProcessCpuMs() - dCpuStart - writer.CpuMs();
    const double dWall = wall.isValid() ? double(wall.elapsed()) : 0;
    Wait(300);
    std::vector<double> vec;
    for (size_t i = kSkipped; i < units.size(); ++i)
        if (watch.m_vecShown[i] > 0)
            vec.push_back(watch.m_vecShown[i] - writer.WrittenMs(int(i)));
    delete pWindow;
    g_pDeviceMgr = nullptr;
    delete pMgr;
    return Stats(vec, int(units.size()) - kFps, dCpu, dWall);
}

// ffmpeg with -fflags nobuffer -probesize 32 throws away the units it
// probed and starts at the next key frame, so its own frame count (showinfo's
// n) is not the picture number: the number is read from each picture, as for
// the window. The blocks are cut out and averaged to one grey byte each,
// written to stdout as each picture is decoded.
Result RunFfmpeg(const std::vector<teststream::Unit>& units, int nWidth, bool bTimed)
{
    UnitWriter writer(units, false);
    QProcess ffmpeg;
    QStringList args = {"-hide_banner", "-nostats", "-loglevel", "error", "-fflags", "nobuffer", "-flags", "low_delay",
                        "-probesize", "32", "-analyzeduration", "0", "-f", "h264",
                        "-i", QString("tcp://127.0.0.1:%1").arg(writer.Port())};
    const int nBlock = BlockSize(nWidth);
    if (bTimed)
        args << "-vf"
             << QString("crop=%1:%2:0:0,scale=%3:1:flags=area,format=gray").arg(kBits * nBlock).arg(nBlock).arg(kBits)
             << "-f" << "rawvideo" << "pipe:1";
    else
        args << "-f" << "null" << "-";
    std::vector<double> vecShown(units.size(), 0);
    QByteArray pending;
    QObject::connect(&ffmpeg, &QProcess::readyReadStandardOutput, [&] {
        const double dNow = NowMs();
        pending += ffmpeg.readAllStandardOutput();
        while (pending.size() >= kBits)
        {
            int n = 0;
            for (int b = 0; b < kBits; ++b)
                if (static_cast<unsigned char>(pending[b]) > 128)
                    n |= 1 << b;
            pending.remove(0, kBits);
            if (n >= 0 && size_t(n) < vecShown.size() && vecShown[size_t(n)] == 0)
                vecShown[size_t(n)] = dNow;
        }
    });
    const double dChildCpu = ChildrenCpuMs();
    QElapsedTimer wall;
    wall.start();
    ffmpeg.start("ffmpeg", args);
    ffmpeg.waitForStarted();
    while (!writer.Done())
        Wait(5);
    // Pictures ffmpeg still flushes at the end are read too.
    QElapsedTimer end;
    end.start();
    while (ffmpeg.state() != QProcess::NotRunning && end.elapsed() < 10000)
        Wait(10);
    const double dWall = double(wall.elapsed());
    const double dCpu = ChildrenCpuMs() - dChildCpu;
    std::vector<double> vec;
    for (size_t i = kSkipped; i < units.size(); ++i)
        if (vecShown[i] > 0)
            vec.push_back(vecShown[i] - writer.WrittenMs(int(i)));
    return Stats(vec, int(units.size()) - kFps, dCpu, dWall);
}

// Encoding 4K pictures takes long on a busy machine: the units are kept in
// the temporary folder for the next run (old and new builds side by side).
bool LoadOrEncode(const teststream::Options& options, const std::function<void(std::vector<unsigned char>&, int)>& fnFill,
                  std::vector<teststream::Unit>& units)
{
    const QString strPath = QDir::temp().filePath(QString("pavilux-bench-latency-%1x%2-%3-%4.units")
                                                      .arg(options.nWidth)
                                                      .arg(options.nHeight)
                                                      .arg(options.pX264Params ? options.pX264Params : "")
                                                      .arg(options.nFrames));
    QFile file(strPath);
    if (file.open(QIODevice::ReadOnly))
    {
        QDataStream in(&file);
        quint32 uCount = 0;
        in >> uCount;
        units.clear();
        for (quint32 i = 0; i < uCount && in.status() == QDataStream::Ok; ++i)
        {
            QByteArray data;
            in >> data;
            units.emplace_back(data.begin(), data.end());
        }
        if (in.status() == QDataStream::Ok && units.size() == uCount && uCount > 0)
            return true;
        file.close();
    }
    units.clear();
    if (!teststream::Encode(options, units, fnFill))
        return false;
    if (file.open(QIODevice::WriteOnly))
    {
        QDataStream out(&file);
        out << quint32(units.size());
        for (const teststream::Unit& unit : units)
            out << QByteArray(reinterpret_cast<const char*>(unit.data()), int(unit.size()));
    }
    return true;
}

void Print(const char* pWhat, const Result& r, int nSent)
{
    std::printf("| %-34s | %7.1f | %7.1f | %7.1f | %4d / %4d | %5.2f |\n", pWhat, r.dP50, r.dP95, r.dMax, r.nShown,
                nSent, r.dCpuPerSecond);
}

// A window run in another bench program (the other build, or a tree before
// a change); its result line, or a result with nothing shown.
Result RunWindowElsewhere(const QString& strProgram, const char* pSize, int nSeconds)
{
    Result r;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(strProgram, {"--window", pSize, QString::number(nSeconds)});
    if (!child.waitForStarted() || !child.waitForFinished(nSeconds * 1000 + 120000))
    {
        child.kill();
        child.waitForFinished();
        return r;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
    {
        if (line.startsWith("RESULT "))
        {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() >= 6)
            {
                r.dP50 = f[1].toDouble();
                r.dP95 = f[2].toDouble();
                r.dMax = f[3].toDouble();
                r.nShown = f[4].toInt();
                r.dCpuPerSecond = f[5].toDouble();
            }
        }
    }
    return r;
}

struct StreamSize
{
    const char* pName;
    int nWidth, nHeight;
    const char* pX264Params;
};

// Phone encoders cut a 4K picture into several slices at times.
const StreamSize kSizes[] = {{"1080p30", 1920, 1080, nullptr}, {"4K30", 3840, 2160, nullptr},
                             {"4K30-4slices", 3840, 2160, "slices=4"}};

bool UnitsOf(const StreamSize& size, int nSeconds, std::vector<teststream::Unit>& units)
{
    teststream::Options options;
    options.nWidth = size.nWidth;
    options.nHeight = size.nHeight;
    options.nFrames = nSeconds * kFps;
    options.nGop = 37;
    options.pProfile = "baseline";
    options.pPreset = "ultrafast";
    options.pX264Params = size.pX264Params;
    // About what phones send.
    options.nBitRate = size.nWidth >= 3840 ? 30000000 : 10000000;
    return LoadOrEncode(options, [&](std::vector<unsigned char>& bgra, int i) {
        FillNumbered(bgra, size.nWidth, size.nHeight, i);
    }, units);
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    g_pSettings = new QSettings(dir.path() + "/config.ini", QSettings::IniFormat);
    const QStringList args = app.arguments();

    // A window alone, for the program that runs the table.
    if (args.size() >= 4 && args[1] == "--window")
    {
        const int nSeconds = std::max(4, args[3].toInt());
        for (const StreamSize& size : kSizes)
        {
            if (args[2] != size.pName)
                continue;
            std::vector<teststream::Unit> units;
            if (!UnitsOf(size, nSeconds, units))
                return 1;
            const Result r = RunWindow(units, size.nWidth);
            std::printf("RESULT %.2f %.2f %.2f %d %.4f\n", r.dP50, r.dP95, r.dMax, r.nShown, r.dCpuPerSecond);
            return 0;
        }
        return 1;
    }

    int nSeconds = 10;
    bool bOnly1080 = false;
    QString strBefore;
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--before" && i + 1 < args.size())
            strBefore = args[++i];
        else if (args[i] == "1080p")
            bOnly1080 = true;
        else if (args[i].toInt() > 0)
            nSeconds = std::max(4, args[i].toInt());
    }
    const QString strHere = QCoreApplication::applicationDirPath();
    const char* pThis = kWindowsBuild ? "pavilux-win" : "pavilux-mac";
    const char* pOther = kWindowsBuild ? "pavilux-mac" : "pavilux-win";
    const QString strOther = strHere + (kWindowsBuild ? "/pavilux-bench-latency-mac" : "/pavilux-bench-latency-win");
    std::printf("%d s per run, FPS setting %d; latency in ms from the unit written to the socket\n"
                "to the paint that shows its picture (ffmpeg: to its decoded picture); CPU in cores\n\n",
                nSeconds, Settings::FramesPerSecond());
    std::printf("| %-34s | %7s | %7s | %7s | %11s | %5s |\n", "stream, reader", "p50", "p95", "max", "shown", "CPU");
    std::printf("|------------------------------------|---------|---------|---------|-------------|-------|\n");
    for (const StreamSize& size : kSizes)
    {
        if (bOnly1080 && size.nWidth != 1920)
            continue;
        std::vector<teststream::Unit> units;
        if (!UnitsOf(size, nSeconds, units))
        {
            std::printf("libx264 is missing\n");
            return 1;
        }
        const int nSent = int(units.size()) - kSkipped;
        auto print = [&](const QString& strWho, const Result& r) {
            Print(QString("%1, %2").arg(size.pName, strWho).toUtf8().constData(), r, nSent);
            std::fflush(stdout);
        };
        // Interleaved: the machine is shared, its load moves.
        if (!strBefore.isEmpty())
        {
            print(QString("%1 before").arg(pThis),
                  RunWindowElsewhere(strBefore + "/pavilux-bench-latency-" + (kWindowsBuild ? "win" : "mac"),
                                     size.pName, nSeconds));
        }
        print(pThis, RunWindow(units, size.nWidth));
        if (!strBefore.isEmpty())
        {
            print(QString("%1 before").arg(pOther),
                  RunWindowElsewhere(strBefore + "/pavilux-bench-latency-" + (kWindowsBuild ? "mac" : "win"),
                                     size.pName, nSeconds));
        }
        print(pOther, RunWindowElsewhere(strOther, size.pName, nSeconds));
        Result ffmpeg = RunFfmpeg(units, size.nWidth, true);
        ffmpeg.dCpuPerSecond = RunFfmpeg(units, size.nWidth, false).dCpuPerSecond;
        print("ffmpeg", ffmpeg);
    }
    delete g_pSettings;
    g_pSettings = nullptr;
    return 0;
}
