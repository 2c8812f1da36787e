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
    void recomposeAfterPlainFrames_data();
    void recomposeAfterPlainFrames();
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

namespace
{
// A change of state after which the picture is composed again from the frame.
void Change(QTRender* pRender, const QString& strChange)
{
    if (strChange == "rotate")
        pRender->SetRotate(90);
    else if (strChange == "mirror")
        pRender->SetMirror(true);
    else if (strChange == "mosaic")
        pRender->SetMosaic(true);
    else if (strChange == "text")
    {
        pRender->SetFontSize(20);
        pRender->SetTextColor(QColor(255, 0, 0));
        pRender->DrawText(5, 5, QStringLiteral("Ab"));
    }
    else if (strChange == "preview")
    {
        pRender->SetRemarkType(kRemarkRectangle);
        pRender->OnMousePress(10, 10);
        pRender->OnMouseMove(50, 40, true);
    }
    else if (strChange == "region")
    {
        pRender->SetRemarkType(kRemarkShade);
        pRender->OnMousePress(10, 10);
        pRender->OnMouseMove(60, 45, true);
        pRender->OnMouseRelease(60, 45);
    }
    else if (strChange == "compare")
        pRender->SetCompare(true);
    else if (strChange == "title")
        pRender->SetTitle(true);
}
}  // namespace

// A frame without anything over it goes straight into the output picture;
// a later change composes again from that frame: the same picture as from a
// frame held on its own, also after the reader took the one before.
void TestRenderHandOff::recomposeAfterPlainFrames_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("handedOff");
    for (const char* pChange : {"rotate", "mirror", "mosaic", "text", "preview", "region", "compare", "title"})
    {
        QTest::newRow(pChange) << QString(pChange) << false;
        QTest::newRow(qPrintable(QString("%1, after a hand-off").arg(pChange))) << QString(pChange) << true;
    }
}

void TestRenderHandOff::recomposeAfterPlainFrames()
{
    QFETCH(QString, change);
    QFETCH(bool, handedOff);
    const int nWidth = 97;
    const int nHeight = 61;
    RenderHost host(200, 150);
    QTRender* pRender = host.Render();
    pRender->SetImage(PatternFrame(nWidth, nHeight, 1));
    pRender->SetImage(PatternFrame(nWidth, nHeight, 2));
    const QImage* pHanded = nullptr;
    QImage handedCopy;
    if (handedOff)
    {
        pHanded = pRender->GetLastImage();
        handedCopy = pHanded->copy();
        QCOMPARE(Normal(handedCopy), Normal(PatternFrame(nWidth, nHeight, 2)));
    }
    pRender->SetImage(PatternFrame(nWidth, nHeight, 3));
    QCOMPARE(Normal(pRender->PeekLastImage()), Normal(PatternFrame(nWidth, nHeight, 3)));
    Change(pRender, change);

    // The same change over the same frame, held by a renderer that never
    // took the plain path.
    RenderHost reference(200, 150);
    reference.Render()->SetImage(PatternFrame(nWidth, nHeight, 3));
    Change(reference.Render(), change);
    const QImage expected = Normal(reference.Render()->PeekLastImage());
    QCOMPARE(Normal(pRender->PeekLastImage()), expected);
    // Composed again (the next change of state) from the same frame.
    pRender->SetMirror(!pRender->IsMirror());
    reference.Render()->SetMirror(!reference.Render()->IsMirror());
    QCOMPARE(Normal(pRender->PeekLastImage()), Normal(reference.Render()->PeekLastImage()));
    if (handedOff)
        QCOMPARE(Normal(*pHanded), Normal(handedCopy));
}

QTEST_MAIN(TestRenderHandOff)
#include "tst_renderhandoff.moc"
