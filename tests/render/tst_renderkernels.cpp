// The renderer's one-pass kernels against the per-effect way of doing the
// same (Qt's own turns, a plain mosaic, the painter's blend), pixel for pixel,
// over a table of effect combinations.
#include <QPainter>
#include <QTransform>
#include <QtTest>

#include "RenderKernels.h"
#include "rendertesthost.h"

namespace
{
// Holds the fast pixel routines to slow but simple reference versions and demands identical
// pixels. TurnMosaicImage is compared with Qt's own turn followed by a plain mosaic and a flip,
// and BlendOverRow with QPainter. The last test drives a whole QTRender: it takes the picture
// without effects as the starting point, applies the reference effects to that, and compares the
// result with what the renderer produces once the same effects are switched on. The block size
// here must equal the renderer's own, or its mosaic rows fail.
constexpr int kBlock = 10;

// Every block takes its top-left pixel.
QImage Mosaic(const QImage& image)
{
    // Blocks are counted from the top-left corner, so those at the right and bottom edges may be
    // cut short: at width 37 the pixels 30 to 36 all take column 30.
    QImage out = image.copy();
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, image.pixel(x - x % kBlock, y - y % kBlock));
    return out;
}

// The effects one after another: turn, mosaic, mirror (the mirror without
// mosaic is part of the turn: the same flip).
QImage PerEffect(const QImage& composed, int nRotate, bool bMirror, bool bMosaic)
{
    // Quarter turns move pixels without blending them, and 90 and 270 exchange width and height.
    // The result is converted back because the turn may yield another format than it was given.
    QImage out = composed.transformed(QTransform().rotate(nRotate)).convertToFormat(composed.format());
    if (bMosaic)
        out = Mosaic(out);
    // The flip has to follow the mosaic. At width 37 the narrow block of 7 columns then ends up on
    // the left; flipping first would leave it on the right and pick other pixels.
    if (bMirror)
        out = out.mirrored(true, false);
    return out;
}

// Brings both sides of a comparison to the same format, so that differing pixel values mean
// differing pictures.
QImage Premultiplied(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString FirstDifference(const QImage& actual, const QImage& expected)
{
    // Sizes are compared first, since the loops below take their bounds from actual and would read
    // outside a smaller expected picture.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("(%1, %2) is %3, expected %4")
                    .arg(x).arg(y).arg(actual.pixel(x, y), 8, 16).arg(expected.pixel(x, y), 8, 16);
    // An empty result means the pictures are equal, and the tests check for exactly that.
    return QString();
}

// Annotations of every kind of edge: opaque, antialiased and see-through.
void Annotate(QTRender* pRender, int nWidth, int nHeight)
{
    // Marks are drawn the way a user would, by press, move and release, with positions that scale
    // with the picture. The multiplication comes before the division to keep integer precision:
    // for 123 x 67 the round shape ends at (82, 50).
    pRender->SetPen(QPen(QColor(255, 0, 0), 5));
    pRender->SetRemarkType(kRemarkRound);
    pRender->OnMousePress(3, 2);
    pRender->OnMouseMove(nWidth * 2 / 3, nHeight * 3 / 4, true);
    pRender->OnMouseRelease(nWidth * 2 / 3, nHeight * 3 / 4);
    pRender->SetRemarkType(kRemarkLine);
    pRender->SetPen(QPen(QColor(0, 0, 255), 1));
    pRender->OnMousePress(nWidth - 1, 0);
    pRender->OnMouseMove(0, nHeight - 1, true);
    pRender->OnMouseRelease(0, nHeight - 1);
    pRender->SetFontSize(12);
    pRender->SetTextColor(QColor(20, 200, 20));
    pRender->DrawText(nWidth / 4, nHeight / 3, QStringLiteral("Ab"));
    // Resets the remark type, so the caller starts from a known state rather than from the line
    // type used above.
    pRender->SetRemarkType(kRemarkNone);
}
}  // namespace

class TestRenderKernels : public QObject
{
    Q_OBJECT

private slots:
    void turnMosaicIsTurnThenMosaicThenMirror_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("nRotate");
        QTest::addColumn<bool>("bMirror");
        // The sizes cover whole blocks (40 x 30), cut blocks on both axes (37 x 23), a height
        // below one block (10 x 3, 64 x 9) and a single pixel. With four turns and the mirror on
        // or off this makes 40 rows.
        for (const QSize size : {QSize(37, 23), QSize(40, 30), QSize(1, 1), QSize(10, 3), QSize(64, 9)})
            for (const int nRotate : {0, 90, 180, 270})
                for (const bool bMirror : {false, true})
                    QTest::addRow("%dx%d %d%s", size.width(), size.height(), nRotate, bMirror ? " mirror" : "")
                        << size << nRotate << bMirror;
    }
    void turnMosaicIsTurnThenMosaicThenMirror()
    {
        QFETCH(QSize, size);
        QFETCH(int, nRotate);
        QFETCH(bool, bMirror);
        const QImage src = Premultiplied(PatternFrame(size.width(), size.height(), 5));
        const bool bSwap = nRotate % 180 != 0;
        // The target must already have the turned size: 37 x 23 turned by 90 or 270 needs 23 x 37.
        QImage dst(bSwap ? size.transposed() : size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents; filling it gives a pixel that the kernel failed to
        // write a fixed value, so a failure repeats from run to run.
        dst.fill(0);
        TurnMosaicImage(src, dst, nRotate, bMirror, kBlock);
        const QString strWhy = FirstDifference(dst, PerEffect(src, nRotate, bMirror, true));
        QVERIFY2(strWhy.isEmpty(), qPrintable(strWhy));
    }

    // Every alpha over every kind of frame pixel, at widths that leave a tail
    // after the groups of four.
    void blendOverIsThePaintersSourceOver_data()
    {
        QTest::addColumn<int>("nWidth");
        // Widths 1 and 3 are all tail, 4 and 256 have none, and 7 and 259 leave three pixels after
        // the last full group.
        for (const int nWidth : {1, 3, 4, 7, 256, 259})
            QTest::addRow("%d", nWidth) << nWidth;
    }
    void blendOverIsThePaintersSourceOver()
    {
        QFETCH(int, nWidth);
        const int nHeight = 300;
        QImage under(nWidth, nHeight, QImage::Format_ARGB32_Premultiplied);
        QImage over(nWidth, nHeight, QImage::Format_ARGB32_Premultiplied);
        quint32 uSeed = 12345;
        // A small generator with a fixed seed, so the same build tests the same pixels on each
        // run. It hands out bits 16 to 23 because the low bits of such a generator repeat after
        // very few steps; the unsigned overflow wraps by definition.
        auto next = [&uSeed] { uSeed = uSeed * 1103515245u + 12345u; return (uSeed >> 16) & 0xFF; };
        for (int y = 0; y < nHeight; ++y)
            for (int x = 0; x < nWidth; ++x)
            {
                under.setPixel(x, y, qRgb(next(), next(), next()));
                // Runs of the same alpha too, so that groups of four come
                // out empty or opaque as well as mixed.
                const int nAlpha = (y % 3 == 0) ? (y / 3) % 256 : (x + y * nWidth) % 256;
                // The colour is multiplied by its alpha before it is stored, because the format
                // expects it so and setPixel does not convert.
                over.setPixel(x, y, qPremultiply(qRgba(next(), next(), next(), nAlpha)));
            }
        // The painter works on a copy, as under is still needed unchanged as input for the kernel.
        QImage expected = under.copy();
        {
            QPainter painter(&expected);
            // Source-over is the painter's default mode, so no composition mode is set. The
            // enclosing block ends the painter before expected is read.
            painter.drawImage(0, 0, over);
        }
        QImage actual(nWidth, nHeight, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < nHeight; ++y)
            BlendOverRow(reinterpret_cast<quint32*>(actual.scanLine(y)),
                         reinterpret_cast<const quint32*>(under.constScanLine(y)),
                         reinterpret_cast<const quint32*>(over.constScanLine(y)), nWidth);
        const QString strWhy = FirstDifference(actual, expected);
        QVERIFY2(strWhy.isEmpty(), qPrintable(strWhy));
    }

    // The renderer's output for each combination of effects is the plain
    // composition (frame, annotations and region, themselves checked against
    // the painter) with the effects applied one after another.
    void rendererEffectTable_data()
    {
        QTest::addColumn<int>("nRotate");
        QTest::addColumn<bool>("bMirror");
        QTest::addColumn<bool>("bMosaic");
        QTest::addColumn<bool>("bAnnotations");
        QTest::addColumn<bool>("bRegion");
        // Four turns and four switches give 4 x 16 = 64 rows.
        for (const int nRotate : {0, 90, 180, 270})
            for (const bool bMirror : {false, true})
                for (const bool bMosaic : {false, true})
                    for (const bool bAnnotations : {false, true})
                        for (const bool bRegion : {false, true})
                            QTest::addRow("%d%s%s%s%s", nRotate, bMirror ? " mirror" : "", bMosaic ? " mosaic" : "",
                                          bAnnotations ? " annotations" : "", bRegion ? " region" : "")
                                << nRotate << bMirror << bMosaic << bAnnotations << bRegion;
    }
    void rendererEffectTable()
    {
        QFETCH(int, nRotate);
        QFETCH(bool, bMirror);
        QFETCH(bool, bMosaic);
        QFETCH(bool, bAnnotations);
        QFETCH(bool, bRegion);
        // Neither side is a multiple of the mosaic block or of four: 123 leaves 3 columns and 67
        // leaves 7 rows beyond the last whole block.
        const int nWidth = 123;
        const int nHeight = 67;
        const QImage frame = PatternFrame(nWidth, nHeight, 9);
        RenderHost host(nWidth, nHeight);
        QTRender* pRender = host.Render();
        pRender->SetImage(frame);
        if (bAnnotations)
            Annotate(pRender, nWidth, nHeight);
        if (bRegion)
        {
            pRender->SetRemarkType(kRemarkEmphasize);
            pRender->OnMousePress(30, 12);
            pRender->OnMouseMove(90, 50, true);
            pRender->OnMouseRelease(90, 50);
        }
        pRender->SetImage(frame);
        // The deep copy matters: convertToFormat may return an image sharing its pixels when the
        // format already fits, and this picture has to outlast the frames rendered below.
        const QImage composed = Premultiplied(pRender->PeekLastImage()).copy();
        // The composition is checked against the painter when there are annotations alone. With a
        // region, the composed picture is not checked here and serves just as the starting point
        // for the effects.
        if (bAnnotations && !bRegion)
        {
            QImage expected = Premultiplied(frame);
            QPainter painter(&expected);
            painter.drawImage(0, 0, *pRender->GetRemarkLayer());
            // The painter is still in scope, so it must be ended before its image is compared.
            painter.end();
            const QString strWhy = FirstDifference(composed, expected);
            QVERIFY2(strWhy.isEmpty(), qPrintable("composition: " + strWhy));
        }
        else if (!bAnnotations && !bRegion)
        {
            QCOMPARE(composed, Premultiplied(frame));
        }

        // The effects are switched on only after composed was taken, on the same renderer, so
        // annotations and region are the same in both pictures.
        pRender->SetRotate(nRotate);
        pRender->SetMirror(bMirror);
        pRender->SetMosaic(bMosaic);
        pRender->SetImage(frame);
        const QImage actual = Premultiplied(pRender->PeekLastImage());
        const QString strWhy = FirstDifference(actual, PerEffect(composed, nRotate, bMirror, bMosaic));
        QVERIFY2(strWhy.isEmpty(), qPrintable(strWhy));
    }
};

QTEST_MAIN(TestRenderKernels)
#include "tst_renderkernels.moc"
