// The double-buffer hand-off under real threads: a recording-like reader
// takes pictures while the GUI thread renders new frames. Also run under
// ThreadSanitizer by scripts/tsan.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "rendertesthost.h"

namespace
{
constexpr int kWidth = 160;
constexpr int kHeight = 120;

QRgb FrameColour(int nIndex)
{
    return qRgb(nIndex & 0xFF, (nIndex >> 8) & 0xFF, 0x5A);
}

int FrameIndex(QRgb rgb)
{
    return qRed(rgb) | (qGreen(rgb) << 8);
}

// The picture's single colour, or -1 when it is not uniform (torn).
int UniformIndex(const QImage& image)
{
    const quint32 uFirst = reinterpret_cast<const quint32*>(image.constScanLine(0))[0];
    for (int y = 0; y < image.height(); ++y)
    {
        const quint32* pRow = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (pRow[x] != uFirst)
                return -1;
    }
    return FrameIndex(uFirst);
}
}  // namespace

class TestRenderHandOff : public QObject
{
    Q_OBJECT

private slots:
    void readerAgainstRenderingGuiThread_data();
    void readerAgainstRenderingGuiThread();
};

void TestRenderHandOff::readerAgainstRenderingGuiThread_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<int>("angle");
    QTest::newRow("plain") << false << 0;
    // Mirror and turn make every output pixel pass through our own code.
    QTest::newRow("mirror") << true << 0;
    QTest::newRow("turned") << false << 90;
}

void TestRenderHandOff::readerAgainstRenderingGuiThread()
{
    QFETCH(bool, mirror);
    QFETCH(int, angle);
    RenderHost host(kWidth / 2, kHeight / 2);
    QTRender* pRender = host.Render();
    pRender->SetMirror(mirror);
    pRender->SetRotate(angle);

    std::atomic<bool> bRunning{true};
    std::atomic<int> nTorn{0}, nRewritten{0}, nBackwards{0}, nSeen{0}, nDistinct{0};
    std::thread reader([&] {
        int nLast = -1;
        while (bRunning.load())
        {
            const QImage* pImage = pRender->GetLastImage();
            if (pImage->isNull())
            {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const int nIndex = UniformIndex(*pImage);
            if (nIndex < 0)
                ++nTorn;
            if (nIndex < nLast)
                ++nBackwards;
            if (nIndex != nLast)
                ++nDistinct;
            nLast = nIndex;
            ++nSeen;
            // Hold it like an encoder would, then check it again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (UniformIndex(*pImage) != nIndex)
                ++nRewritten;
        }
    });

    for (int i = 1; i <= 400; ++i)
    {
        pRender->SetImage(SolidFrame(kWidth, kHeight, FrameColour(i)));
        host.Paint();
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bRunning = false;
    reader.join();

    QCOMPARE(nTorn.load(), 0);
    QCOMPARE(nRewritten.load(), 0);
    QCOMPARE(nBackwards.load(), 0);
    QVERIFY2(nSeen.load() > 10, qPrintable(QString::number(nSeen.load())));
    QVERIFY2(nDistinct.load() > 5, qPrintable(QString::number(nDistinct.load())));
    // The last picture handed over is the newest frame.
    QCOMPARE(FrameIndex(Normal(*pRender->GetLastImage()).pixel(0, 0)), 400);
}

QTEST_MAIN(TestRenderHandOff)
#include "tst_renderhandoff.moc"
