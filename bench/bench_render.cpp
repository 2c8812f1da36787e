// Per-frame cost of SetImage + Render at 1920 x 1080 for the effect
// combinations, beside the cost of one plain copy of the same frame, and the
// number of picture-sized allocations per frame (expected 0 while the frame
// size stays the same); the best of three rounds in one run. Run on one core:
//   QT_QPA_PLATFORM=offscreen taskset -c 0 build/bin/bench_render_mac
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "IVideoRender.h"

// Counts allocations of at least 1 MiB: only pictures are that big.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
static std::atomic<long> g_nBigAllocs{0};
constexpr size_t kBig = 1u << 20;
extern "C" void* malloc(size_t n)
{
    if (n >= kBig)
        ++g_nBigAllocs;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    if (n * m >= kBig)
        ++g_nBigAllocs;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    if (n >= kBig)
        ++g_nBigAllocs;
    return __libc_realloc(p, n);
}

namespace
{
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;

class Host : public QWidget
{
public:
    Host()
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_pRender = CreateVideoRender(this);
    }
    ~Host() override { m_pRender->Destroy(); }
    IVideoRender* m_pRender;
    LPoint m_ptSize{kWidth, kHeight};

protected:
    void paintEvent(QPaintEvent*) override { m_pRender->Render(LPoint{0, 0}, m_ptSize); }
    void resizeEvent(QResizeEvent*) override { m_pRender->OnResize(); }
};

QImage CameraFrame(int nSeed)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y)
    {
        quint32* pRow = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x)
            pRow[x] = 0xFF000000u | static_cast<quint32>(((x + nSeed) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF));
    }
    return image;
}

void Drag(IVideoRender* pRender, int nType, int x0, int y0, int x1, int y1)
{
    pRender->SetRemarkType(nType);
    pRender->OnMousePress(x0, y0);
    pRender->OnMouseMove(x1, y1, true);
    pRender->OnMouseRelease(x1, y1);
}

// Annotations over the whole frame: every tool, thick pens, text.
void FillAnnotations(IVideoRender* pRender)
{
    pRender->SetPen(QPen(QColor(255, 0, 0), 7));
    const int tools[] = {1, 3, 4, 5, 6, 7};
    for (int i = 0; i < 24; ++i)
    {
        const int x = (i * 97) % (kWidth - 300);
        const int y = (i * 53) % (kHeight - 300);
        Drag(pRender, tools[i % 6], x, y, x + 280, y + 260);
    }
    pRender->SetRemarkType(2);
    pRender->OnMousePress(0, 0);
    for (int i = 1; i < 200; ++i)
        pRender->OnMouseMove(i * 9, kHeight / 2 + ((i % 2) ? 300 : -300), true);
    pRender->OnMouseRelease(kWidth, kHeight);
    pRender->SetFontSize(45);
    pRender->SetTextColor(QColor(0, 0, 255));
    for (int y = 0; y < kHeight; y += 300)
        for (int x = 0; x < kWidth; x += 300)
            pRender->DrawText(x, y, QStringLiteral("Pavilux\nnotes"));
}

// CPU time of this thread: the machine may be shared, wall time is not fair.
double ThreadCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Case
{
    const char* pName;
    int nRotate;
    bool bMosaic;
    bool bMirror;
    bool bRegion;
};
}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QImage frames[2] = {CameraFrame(0), CameraFrame(77)};

    const Case cases[] = {
        {"no effect", 0, false, false, false},
        {"rotation 90", 90, false, false, false},
        {"rotation 90 + mosaic + mirror", 90, true, true, false},
        {"region + full annotation layer", 0, false, false, true},
        {"every effect (90, mosaic, mirror, region, annotations)", 90, true, true, true},
    };
    constexpr int kCases = sizeof(cases) / sizeof(cases[0]);
    constexpr int kRounds = 3;
    // Best of three rounds, each measuring the reference and every case in
    // turn: the machine's load moves between rounds, not within a pair.
    double dCopyMs = 1e9;
    double dCopyCpuMs = 1e9;
    double dMs[kCases];
    double dCpuMs[kCases];
    double dAllocs[kCases];
    for (int c = 0; c < kCases; ++c)
        dMs[c] = dCpuMs[c] = 1e9;
    QImage copy(kWidth, kHeight, QImage::Format_ARGB32);
    QElapsedTimer timer;
    for (int nRound = 0; nRound < kRounds; ++nRound)
    {
        // Reference: one plain copy of the same frame.
        timer.start();
        double dCpu = ThreadCpuMs();
        for (int i = 0; i < kFrames; ++i)
            std::memcpy(copy.bits(), frames[i & 1].constBits(), static_cast<size_t>(frames[0].sizeInBytes()));
        dCopyMs = std::min(dCopyMs, timer.nsecsElapsed() / 1e6 / kFrames);
        dCopyCpuMs = std::min(dCopyCpuMs, (ThreadCpuMs() - dCpu) / kFrames);

        for (int nCase = 0; nCase < kCases; ++nCase)
        {
            const Case& c = cases[nCase];
            Host host;
            host.resize(960, 540);
            host.show();
            app.processEvents();
            IVideoRender* pRender = host.m_pRender;
            pRender->SetImage(frames[0]);
            pRender->SetRotate(c.nRotate);
            host.m_ptSize = (c.nRotate % 180) ? LPoint{kHeight, kWidth} : LPoint{kWidth, kHeight};
            pRender->SetMosaic(c.bMosaic);
            pRender->SetMirror(c.bMirror);
            if (c.bRegion)
            {
                FillAnnotations(pRender);
                Drag(pRender, 11, 400, 200, 1500, 900);
            }
            // Warm up: pictures of this size get allocated here.
            for (int i = 0; i < 3; ++i)
            {
                pRender->SetImage(frames[i & 1]);
                host.repaint();
            }
            const long nAllocsBefore = g_nBigAllocs.load();
            timer.restart();
            dCpu = ThreadCpuMs();
            for (int i = 0; i < kFrames; ++i)
            {
                pRender->SetImage(frames[i & 1]);
                host.repaint();
            }
            dMs[nCase] = std::min(dMs[nCase], timer.nsecsElapsed() / 1e6 / kFrames);
            dCpuMs[nCase] = std::min(dCpuMs[nCase], (ThreadCpuMs() - dCpu) / kFrames);
            dAllocs[nCase] = static_cast<double>(g_nBigAllocs.load() - nAllocsBefore) / kFrames;
        }
    }
    std::printf("SetImage + Render, %d x %d, widget 960 x 540, %d frames per case, best of %d rounds\n", kWidth,
                kHeight, kFrames, kRounds);
    std::printf("%-56s %8s %8s\n", "", "wall", "cpu");
    std::printf("%-56s %8.2f %8.2f ms\n", "reference: one plain copy of the frame (memcpy)", dCopyMs, dCopyCpuMs);
    for (int nCase = 0; nCase < kCases; ++nCase)
        std::printf("%-56s %8.2f %8.2f ms  (cpu %.1f x copy, %.2f picture allocations per frame)\n", cases[nCase].pName,
                    dMs[nCase], dCpuMs[nCase], dCpuMs[nCase] / dCopyCpuMs, dAllocs[nCase]);
    return 0;
}
