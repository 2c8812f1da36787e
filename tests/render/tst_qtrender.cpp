// The renderer: frame path, composition, effects, the double-buffer
// hand-off and the drawing tools, checked on the pictures it produces.
#include <QPainter>
#include <QPainterPath>
#include <QtTest>

#include <functional>

#include "BuildConfig.h"
#include "rendertesthost.h"

// Drives a QTRender through a host widget and compares the pixels it produces with pictures built
// independently by QImage and QPainter. Each test creates its own renderer, so no picture, tool or
// region passes from one test to the next. The usual path is a frame through SetImage, tool input
// through Drag or single mouse calls, a forced paint, and then a read of the output, the shown
// picture or the annotation layer. The order matters: tool input before the first frame leaves no
// layer, and effects and overlays reach the output only at the next paint. Table-driven tests get
// their rows from the function of the same name ending in _data.
Q_DECLARE_METATYPE(LPoint)
Q_DECLARE_METATYPE(Qt::CursorShape)

using Drawer = std::function<void(QPainter&)>;
// Qt Test stores table cells as meta-types, so this registration is what lets a row of shapes_data
// carry its expected drawing as a callable.
Q_DECLARE_METATYPE(Drawer)

namespace
{
// The plain frame colour. It differs from black, red and the pen colours used here, so untouched
// frame, region fill, outline and annotation can be told apart by one pixel.
const QRgb kGrey = qRgb(128, 128, 128);
const QRgb kBlack = qRgb(0, 0, 0);

QPoint Q(const LPoint& pt)
{
    return QPoint(static_cast<int>(pt.x), static_cast<int>(pt.y));
}

// A transparent picture with the shape drawn the way a tool should draw it.
QImage Reference(const QSize& size, const QPen& pen, const Drawer& draw)
{
    // QImage equality takes the format into account, so this must be the format of the annotation
    // layer the picture is compared with.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without the fill the comparison would depend on
    // leftover memory.
    image.fill(QColor(0, 0, 0, 0));
    QPainter painter(&image);
    // The comparison is exact to the pixel, so smoothing has to be on here just as in the tools,
    // or every slanted edge would differ.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    return image;
}

// Counts a pixel as soon as its alpha is not zero, so half-covered smooth edges count too. The
// rectangle must lie inside the image. QRect::right() is the last column inside, hence the <= in
// the loops: QRect(0, 0, 200, 150) runs x from 0 to 199.
int CountOpaque(const QImage& image, const QRect& rc)
{
    int n = 0;
    for (int y = rc.top(); y <= rc.bottom(); ++y)
        for (int x = rc.left(); x <= rc.right(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                ++n;
    return n;
}

// One complete gesture with a single move step. The tool is chosen first, because choosing a
// different tool drops an existing region. Nothing is painted here: a caller that checks the
// output has to call Paint afterwards, while the annotation layer is up to date on return.
void Drag(QTRender* pRender, int nType, const LPoint& from, const LPoint& to)
{
    pRender->SetRemarkType(nType);
    pRender->OnMousePress(static_cast<int>(from.x), static_cast<int>(from.y));
    pRender->OnMouseMove(static_cast<int>(to.x), static_cast<int>(to.y), true);
    pRender->OnMouseRelease(static_cast<int>(to.x), static_cast<int>(to.y));
}

// Every pixel of `image` inside `rc` (shrunk by `margin`) has colour `rgb`.
bool AllInside(const QImage& image, const QRect& rc, int margin, QRgb rgb, QString* pWhy)
{
    // For the region (40, 30, 80, 60) and a margin of 3 this leaves x from 43 to 116 and y from 33
    // to 86. A rectangle shrunk to nothing skips the loops and gives true.
    const QRect inner = rc.adjusted(margin, margin, -margin, -margin);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (image.pixel(x, y) != rgb)
            {
                *pWhy = QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16);
                return false;
            }
    return true;
}
}  // namespace

// Qt Test runs the private slots in the order declared here and pairs each X_data with X by name,
// so both must be renamed together. There is no init or cleanup slot.
class TestQTRender : public QObject
{
    Q_OBJECT

private slots:
    void nothingBeforeFirstFrame();
    void attachTakesOnlyTheFirstWidget();
    void startState();
    void frameIsCopiedAndShownOpaque_data();
    void frameIsCopiedAndShownOpaque();
    void newFrameSizeWipesAnnotationsSameSizeKeepsThem();
    void rotationAndMirror_data();
    void rotationAndMirror();
    void mosaicBlocks_data();
    void mosaicBlocks();
    void viewRectangleSelectsPartOfTheOutput();
    void handOffKeepsTheReadersPicture();
    void handOffWithoutNewPaintReturnsTheSamePicture();
    void peekLeavesTheHandOffAlone();
    void shapes_data();
    void shapes();
    void doodleSegmentsPerBuild();
    void previewOnlyWhileDragging();
    void eraseClearsOnlyInsideItsRectangle_data();
    void eraseClearsOnlyInsideItsRectangle();
    void clearRemarkWaitsForTheNextPaint();
    void textStaysInItsBox();
    void regionBlackensExactly_data();
    void regionBlackensExactly();
    void regionChoosingAndEnding();
    void hitTest_data();
    void hitTest();
    void edgeDragStopsAtTheSavedEdge();
    void compareAndTitle();
};

void TestQTRender::nothingBeforeFirstFrame()
{
    RenderHost host(200, 100);
    QTRender* pRender = host.Render();
    // Before the first frame the reader gets a valid pointer to a null image, not a null pointer,
    // so it may call isNull() without testing the pointer first.
    const QImage* pLast = pRender->GetLastImage();
    QVERIFY(pLast != nullptr);
    QVERIFY(pLast->isNull());
    host.Paint();
    // Shows that a paint really took place; otherwise the null images checked next would prove
    // nothing.
    QVERIFY(host.m_nPaints > 0);
    QVERIFY(pRender->GetLastImage()->isNull());
    QVERIFY(pRender->PeekLastImage().isNull());

    pRender->SetRemarkType(kRemarkLine);
    pRender->OnMousePress(10, 10);
    pRender->OnMouseMove(50, 50, true);
    pRender->OnMouseRelease(50, 50);
    pRender->DrawText(5, 5, QStringLiteral("x"));
    pRender->ClearRemark();
    // The layer, unlike the last image, is a null pointer until a frame gives it a size, so
    // callers have to test it. The press, move, text and clear calls above must cope with that and
    // leave no points behind.
    QCOMPARE(pRender->GetRemarkLayer(), nullptr);
    QCOMPARE(pRender->GetPointCount(), 0);
    QVERIFY(!pRender->IsDrawing());
}

void TestQTRender::attachTakesOnlyTheFirstWidget()
{
    QWidget first, second;
    // The renderer is made directly rather than by a RenderHost, so this test has to call Destroy
    // itself. Both widgets are declared first and therefore outlive it.
    QTRender* pRender = static_cast<QTRender*>(CreateVideoRender(&first));
    QCOMPARE(pRender->GetTarget(), &first);
    // An attached renderer refuses another widget and also nullptr, so Attach cannot be used to
    // detach. The old target has to survive both refusals.
    QVERIFY(!pRender->Attach(&second));
    QVERIFY(!pRender->Attach(nullptr));
    QCOMPARE(pRender->GetTarget(), &first);
    pRender->Destroy();

    // A renderer created without a widget stays unattached until one comes.
    pRender = static_cast<QTRender*>(CreateVideoRender(nullptr));
    QCOMPARE(pRender->GetTarget(), nullptr);
    QVERIFY(pRender->Attach(&second));
    QCOMPARE(pRender->GetTarget(), &second);
    pRender->Destroy();
}

void TestQTRender::startState()
{
    RenderHost host(100, 100);
    QTRender* pRender = host.Render();
    QCOMPARE(pRender->GetRemarkType(), 0);
    QCOMPARE(pRender->GetShapePen().color(), QColor(255, 255, 0, 255));
    QCOMPARE(pRender->GetShapePen().width(), 2);
    // A default-constructed QColor is invalid, so this state means that no text colour has been
    // chosen yet, which differs from black.
    QVERIFY(!pRender->GetTextColor().isValid());
    QVERIFY(!pRender->IsMosaic());
    QVERIFY(!pRender->IsMirror());
    QCOMPARE(pRender->GetRotate(), 0);
    QVERIFY(!pRender->HasRegion());
}

void TestQTRender::frameIsCopiedAndShownOpaque_data()
{
    QTest::addColumn<QImage::Format>("format");
    // In this row the frame is built with alpha 0; the other two are converted from the pattern
    // itself and cover a format that ignores alpha and one with three bytes per pixel.
    QTest::newRow("ARGB32") << QImage::Format_ARGB32;
    QTest::newRow("RGB32") << QImage::Format_RGB32;
    QTest::newRow("RGB888") << QImage::Format_RGB888;
}

void TestQTRender::frameIsCopiedAndShownOpaque()
{
    QFETCH(QImage::Format, format);
    RenderHost host(40, 30);
    QTRender* pRender = host.Render();
    const QImage pattern = PatternFrame(40, 30);
    // Camera buffers often carry alpha 0: the picture must still show.
    QImage frame(40, 30, QImage::Format_ARGB32);
    // The mask keeps red, green and blue and sets the alpha byte to 0. Drawn with normal blending
    // such a frame would be invisible.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            frame.setPixel(x, y, pattern.pixel(x, y) & 0x00FFFFFF);
    if (format != QImage::Format_ARGB32)
        frame = pattern.convertToFormat(format);
    QVERIFY(pRender->SetImage(frame));
    // From here on the expected picture is the pattern, never the frame, so any later dependence
    // on the caller's image would show up as red.
    frame.fill(Qt::red);  // the camera reuses its buffer

    const QImage shown = host.Paint();
    const QImage output = pRender->PeekLastImage();
    // Widget and frame are both 40 x 30, so nothing is scaled and the shown picture can be
    // compared pixel by pixel, just like the output.
    QCOMPARE(output.size(), QSize(40, 30));
    QCOMPARE(Normal(output), Normal(pattern));
    QCOMPARE(Normal(shown), Normal(pattern));
}

void TestQTRender::newFrameSizeWipesAnnotationsSameSizeKeepsThem()
{
    RenderHost host(160, 120);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(160, 120, kGrey));
    pRender->SetPen(QPen(Qt::green, 5));
    Drag(pRender, kRemarkLine, {10, 10}, {150, 110});
    // Held by value, so a later write to the layer leaves this snapshot as it is.
    const QImage drawn = *pRender->GetRemarkLayer();
    QVERIFY(CountOpaque(drawn, drawn.rect()) > 100);

    pRender->SetImage(SolidFrame(160, 120, qRgb(1, 2, 3)));
    QCOMPARE(*pRender->GetRemarkLayer(), drawn);
    // (80, 60) is the middle of the line from (10, 10) to (150, 110). With a pen 5 wide it is
    // fully covered, so the colour is pure green with no blending.
    QCOMPARE(Normal(host.Paint()).pixel(80, 60), qRgb(0, 255, 0));

    pRender->SetImage(SolidFrame(100, 80, kGrey));
    const QImage* pLayer = pRender->GetRemarkLayer();
    QCOMPARE(pLayer->size(), QSize(100, 80));
    QCOMPARE(CountOpaque(*pLayer, pLayer->rect()), 0);
    // The widget follows the new frame size to keep the picture one to one; only then can the
    // shown picture be compared as a whole.
    host.resize(100, 80);
    pRender->OnResize();
    const QImage shown = Normal(host.Paint());
    QCOMPARE(shown, Normal(SolidFrame(100, 80, kGrey)));
}

void TestQTRender::rotationAndMirror_data()
{
    // Three sizes, four angles and two mirror states give 24 rows. 37 x 23 leaves 1 column and 3
    // rows beyond whole blocks of 4; 301 x 135 leaves 45 and 7 beyond whole tiles of 128.
    QTest::addColumn<int>("angle");
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<QSize>("frameSize");
    // Sizes that are and are not multiples of the 4 x 4 blocks of the turn,
    // and one larger than its 128-pixel tiles.
    for (const QSize& size : {QSize(64, 36), QSize(37, 23), QSize(301, 135)})
        for (int angle : {0, 90, 180, 270})
            for (bool mirror : {false, true})
                QTest::addRow("%dx%d %d%s", size.width(), size.height(), angle, mirror ? " mirror" : "")
                    << angle << mirror << size;
}

void TestQTRender::rotationAndMirror()
{
    QFETCH(int, angle);
    QFETCH(bool, mirror);
    QFETCH(QSize, frameSize);
    RenderHost host(64, 48);
    QTRender* pRender = host.Render();
    const QImage frame = PatternFrame(frameSize.width(), frameSize.height());
    pRender->SetImage(frame);
    pRender->SetRotate(angle);
    pRender->SetMirror(mirror);
    const QImage expected = frame.transformed(QTransform().rotate(angle)).mirrored(mirror, false);
    // A quarter turn swaps the sides: 90 % 180 and 270 % 180 are both 90, so 64 x 36 becomes 36 x
    // 64, while 0 and 180 leave the size alone.
    const QSize size = (angle % 180) ? frameSize.transposed() : frameSize;

    // Rotation first, then the left-right flip of the turned picture; the
    // same with an annotation over the frame (composed before turning).
    for (bool bAnnotated : {false, true})
    {
        // The pass without an annotation has to come first, because the line drawn in the second
        // pass stays in the layer.
        QImage composed = frame;
        if (bAnnotated)
        {
            pRender->SetPen(QPen(QColor(0, 255, 0), 3));
            // The expected picture takes the layer from the renderer itself, so this checks where
            // the layer enters the composition, not the shape of the line. The points fit into the
            // smallest frame, 37 x 23.
            Drag(pRender, kRemarkLine, {2, 3}, {20, 9});
            QPainter painter(&composed);
            painter.drawImage(0, 0, *pRender->GetRemarkLayer());
        }
        host.Paint();
        const QImage output = pRender->PeekLastImage();
        QCOMPARE(output.size(), size);
        QCOMPARE(Normal(output), Normal(composed.transformed(QTransform().rotate(angle)).mirrored(mirror, false)));
    }
    QCOMPARE(Normal(pRender->PeekLastImage()).size(), expected.size());
}

void TestQTRender::mosaicBlocks_data()
{
    QTest::addColumn<int>("angle");
    QTest::addColumn<bool>("mirror");
    for (int nAngle : {0, 90, 180, 270})
    {
        QTest::newRow(qPrintable(QString::number(nAngle))) << nAngle << false;
        QTest::newRow(qPrintable(QString("%1 mirrored").arg(nAngle))) << nAngle << true;
    }
}

void TestQTRender::mosaicBlocks()
{
    QFETCH(int, angle);
    QFETCH(bool, mirror);
    // Neither side is a multiple of 10, so short blocks appear at the right and bottom edges and,
    // after a turn, on the other axis.
    RenderHost host(25, 12);
    QTRender* pRender = host.Render();
    const QImage frame = PatternFrame(25, 12);
    pRender->SetImage(frame);
    pRender->SetRotate(angle);
    pRender->SetMosaic(true);
    pRender->SetMirror(mirror);
    host.Paint();
    const QImage output = Normal(pRender->PeekLastImage());
    // Kept without the mirror on purpose: blocks are counted from the left edge of the turned
    // picture before the flip, and the loop below does the flip in its index.
    const QImage turned = Normal(frame.transformed(QTransform().rotate(angle)));
    QCOMPARE(output.size(), turned.size());

    // Blocks of 10 x 10 on the turned picture, cut at its edges; each takes
    // its top-left pixel. The mirror flips the result left to right.
    const int nWidth = output.width();
    for (int y = 0; y < output.height(); ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            // Integer division finds the start of the block. With a width of 25 and the mirror on,
            // x = 0 gives 24 and 24 / 10 * 10 = 20, so the short block ends up on the left.
            // Flipping before the blocks were cut would leave it on the right.
            const int nFrom = mirror ? nWidth - 1 - x : x;
            if (output.pixel(x, y) != turned.pixel(nFrom / 10 * 10, y / 10 * 10))
                QFAIL(qPrintable(QString("pixel %1, %2").arg(x).arg(y)));
        }
    if (angle == 0 && !mirror)
    {
        // The blocks of a 25 x 12 frame: columns 0-9, 10-19, 20-24; rows 0-9, 10-11.
        QCOMPARE(output.pixel(24, 11), turned.pixel(20, 10));
        QCOMPARE(output.pixel(19, 9), turned.pixel(10, 0));
        // Neighbouring blocks must differ, or a picture of one colour would satisfy the loop
        // above. (20, 9) belongs to the block starting at (20, 0), (19, 9) to (10, 0) and (20, 10)
        // to (20, 10).
        QVERIFY(output.pixel(20, 9) != output.pixel(19, 9));
        QVERIFY(output.pixel(20, 10) != output.pixel(20, 9));
    }
}

void TestQTRender::viewRectangleSelectsPartOfTheOutput()
{
    RenderHost host(20, 10);
    QTRender* pRender = host.Render();
    const QImage frame = PatternFrame(80, 40);
    pRender->SetImage(frame);
    host.Paint();
    // Stretched to the widget: a 4:1 reduction of the whole picture.
    QImage shown = Normal(host.grab().toImage());
    // Only the size is checked for the reduced picture, so the test does not depend on how pixels
    // are merged while scaling.
    QCOMPARE(shown.size(), QSize(20, 10));

    // Only the part (40, 20, 20, 10) of the output, shown one to one.
    host.m_ptOrigin = {40, 20};
    // Origin and size are in pixels of the output, not of the widget. The part is as large as the
    // widget, so no scaling takes place and the exact comparison below is possible.
    host.m_ptSize = {20, 10};
    shown = Normal(host.grab().toImage());
    QCOMPARE(shown, Normal(frame.copy(40, 20, 20, 10)));
}

void TestQTRender::handOffKeepsTheReadersPicture()
{
    RenderHost host(32, 24);
    QTRender* pRender = host.Render();
    // One colour for each paint, so a single pixel tells which paint a picture came from.
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};

    pRender->SetImage(SolidFrame(32, 24, colours[0]));
    host.Paint();
    pRender->SetImage(SolidFrame(32, 24, colours[1]));
    host.Paint();
    // Two paints between reads: the newest picture.
    const QImage* pFirst = pRender->GetLastImage();
    QCOMPARE(Normal(*pFirst).pixel(5, 5), colours[1]);
    // A deep copy with pixels of its own, so it cannot change together with the buffer the reader
    // is holding.
    const QImage held = pFirst->copy();

    // Two paints are needed here. With two buffers the first can go to the free one; a writer that
    // simply alternated would reach the reader's buffer with the second.
    pRender->SetImage(SolidFrame(32, 24, colours[2]));
    host.Paint();
    pRender->SetImage(SolidFrame(32, 24, colours[3]));
    host.Paint();
    // The reader's picture was not written while it held it.
    QCOMPARE(*pFirst, held);

    const QImage* pSecond = pRender->GetLastImage();
    // Reading again is what ends the hold on the first picture. A reader should therefore use its
    // pointer only until its next GetLastImage.
    QVERIFY(pSecond != pFirst);
    QCOMPARE(Normal(*pSecond).pixel(5, 5), colours[3]);
}

void TestQTRender::handOffWithoutNewPaintReturnsTheSamePicture()
{
    RenderHost host(32, 24);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(32, 24, kGrey));
    host.Paint();
    const QImage* pFirst = pRender->GetLastImage();
    const QImage* pAgain = pRender->GetLastImage();
    // Without a paint in between, a second read must not swap the buffers, or the reader would go
    // back to an older picture.
    QCOMPARE(pAgain, pFirst);
    QCOMPARE(Normal(*pAgain).pixel(0, 0), kGrey);
}

void TestQTRender::peekLeavesTheHandOffAlone()
{
    // A photo taken on the GUI thread during a recording.
    RenderHost host(32, 24);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(32, 24, qRgb(10, 20, 30)));
    host.Paint();
    // This read stands for the recording, which goes on using the pointer while the peeks below
    // happen.
    const QImage* pHeld = pRender->GetLastImage();
    const QImage held = pHeld->copy();

    pRender->SetImage(SolidFrame(32, 24, qRgb(40, 50, 60)));
    host.Paint();
    QCOMPARE(Normal(pRender->PeekLastImage()).pixel(1, 1), qRgb(40, 50, 60));
    pRender->SetImage(SolidFrame(32, 24, qRgb(70, 80, 90)));
    host.Paint();
    QCOMPARE(Normal(pRender->PeekLastImage()).pixel(1, 1), qRgb(70, 80, 90));
    // A further paint with the same frame: repainting must spare the held buffer even after the
    // peeks.
    host.Paint();
    QCOMPARE(*pHeld, held);
    // The newest picture is still waiting for the reader, so the peeks did not count as reads.
    QCOMPARE(Normal(*pRender->GetLastImage()).pixel(1, 1), qRgb(70, 80, 90));
    // Without a new paint the peek still shows the newest picture.
    QCOMPARE(Normal(pRender->PeekLastImage()).pixel(1, 1), qRgb(70, 80, 90));
}

void TestQTRender::shapes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<LPoint>("from");
    QTest::addColumn<LPoint>("to");
    QTest::addColumn<Drawer>("expected");
    QTest::newRow("line") << int(kRemarkLine) << LPoint{20, 30} << LPoint{200, 150}
                          << Drawer([](QPainter& p) { p.drawLine(20, 30, 200, 150); });
    // The drag runs 120 pixels to the right. The head begins at 196, 24 before the tip at 220; the
    // shaft reaches 10 to each side of y = 100 and the head 16.
    QTest::newRow("arrow right") << int(kRemarkArrow) << LPoint{100, 100} << LPoint{220, 100} << Drawer([](QPainter& p) {
        const QPoint pts[] = {{100, 90}, {196, 90}, {196, 84}, {220, 100}, {196, 116}, {196, 110}, {100, 110}};
        p.drawPolygon(pts, 7);
    });
    // The same seven points turned by 180 degrees about (160, 100): (100, 90) becomes (220, 110),
    // and so on in the same order.
    QTest::newRow("arrow left") << int(kRemarkArrow) << LPoint{220, 100} << LPoint{100, 100} << Drawer([](QPainter& p) {
        const QPoint pts[] = {{220, 110}, {124, 110}, {124, 116}, {100, 100}, {124, 84}, {124, 90}, {220, 90}};
        p.drawPolygon(pts, 7);
    });
    // The drag goes from the tip to the middle of the base. Half the base is 57 for a height of
    // 100, taken off and added alike: 43 and 157.
    QTest::newRow("triangle") << int(kRemarkTriangle) << LPoint{100, 100} << LPoint{100, 200} << Drawer([](QPainter& p) {
        const QPoint pts[] = {{100, 100}, {157, 200}, {43, 200}};
        p.drawPolygon(pts, 3);
    });
    // Dragged from bottom right to top left, so the corners have to be put in order first: width
    // 50 - 10 = 40, height 80 - 20 = 60. The round row below does the same on one axis only.
    QTest::newRow("rectangle reversed") << int(kRemarkRectangle) << LPoint{50, 80} << LPoint{10, 20}
                                        << Drawer([](QPainter& p) { p.drawRect(QRect(10, 20, 40, 60)); });
    // The corner sums 41 and 81 are odd on purpose, so a centre rounded up to (21, 41) would be
    // noticed.
    QTest::newRow("diamond") << int(kRemarkDiamond) << LPoint{31, 21} << LPoint{10, 60} << Drawer([](QPainter& p) {
        // (10, 21)-(31, 60): centre truncated to (20, 40).
        const QPoint pts[] = {{10, 40}, {20, 21}, {31, 40}, {20, 60}};
        p.drawPolygon(pts, 4);
    });
    QTest::newRow("round") << int(kRemarkRound) << LPoint{200, 40} << LPoint{60, 150}
                           << Drawer([](QPainter& p) { p.drawEllipse(QRect(60, 40, 140, 110)); });
    // A press and release on one spot is not dropped: it leaves whatever QPainter draws for a line
    // without length.
    QTest::newRow("degenerate line") << int(kRemarkLine) << LPoint{70, 70} << LPoint{70, 70}
                                     << Drawer([](QPainter& p) { p.drawLine(70, 70, 70, 70); });
    // This tool and the text tool draw nothing by dragging, so the expected picture stays fully
    // transparent.
    QTest::newRow("no tool") << int(kRemarkNone) << LPoint{20, 30} << LPoint{200, 150} << Drawer([](QPainter&) {});
    QTest::newRow("text tool") << int(kRemarkText) << LPoint{20, 30} << LPoint{200, 150} << Drawer([](QPainter&) {});
}

void TestQTRender::shapes()
{
    QFETCH(int, type);
    QFETCH(LPoint, from);
    QFETCH(LPoint, to);
    QFETCH(Drawer, expected);
    RenderHost host(240, 220);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(240, 220, kGrey));
    const QPen pen(QColor(200, 30, 40), 3);
    pRender->SetPen(pen);
    Drag(pRender, type, from, to);
    // The whole layer is compared, so a preview left behind by the move would fail the test just
    // like a wrong shape.
    QCOMPARE(*pRender->GetRemarkLayer(), Reference(QSize(240, 220), pen, expected));
    QCOMPARE(pRender->GetPointCount(), 0);
    QVERIFY(!pRender->IsDrawing());
}

void TestQTRender::doodleSegmentsPerBuild()
{
    RenderHost host(300, 200);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(300, 200, kGrey));
    const QPen pen(QColor(0, 0, 255), 3);
    pRender->SetPen(pen);
    pRender->SetRemarkType(kRemarkDoodle);
    // Far-apart points, so that every segment leaves pixels of its own.
    const QVector<QPoint> p = {{10, 10}, {150, 20}, {60, 180}, {280, 100}, {20, 120}, {200, 190}, {290, 10}};
    // The press supplies the first point and the five moves the next five; every curve needs three
    // of them.
    pRender->OnMousePress(p[0].x(), p[0].y());
    for (int i = 1; i <= 5; ++i)
        pRender->OnMouseMove(p[i].x(), p[i].y(), true);

    QVector<std::array<int, 3>> segments;
    // The Windows build starts a curve at the end of the last one, so it uses two new points each
    // time; the other build moves on by one point, and its curves overlap. Either way p4 and p5
    // are left over, which is why the point count below is 2 in both builds.
    if (kWindowsBuild)
        segments = {{0, 1, 2}, {2, 3, 4}};  // p5 waits for the next point
    else
        segments = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}};
    // The list of segments is captured by reference, so the same function also draws the segment
    // added after the release.
    auto draw = [&](QPainter& painter) {
        for (const auto& s : segments)
        {
            QPainterPath path(p[s[0]]);
            // The middle point is the control point: the curve bends towards it and need not pass
            // through it. Each segment is drawn on its own, since overlapping smooth edges blend
            // differently when drawn as one path.
            path.quadTo(p[s[1]], p[s[2]]);
            painter.drawPath(path);
        }
    };
    QCOMPARE(*pRender->GetRemarkLayer(), Reference(QSize(300, 200), pen, draw));
    QCOMPARE(pRender->GetPointCount(), 2);

    // The release point completes the pending segment.
    pRender->OnMouseRelease(p[6].x(), p[6].y());
    segments.push_back({4, 5, 6});
    QCOMPARE(*pRender->GetRemarkLayer(), Reference(QSize(300, 200), pen, draw));
    QCOMPARE(pRender->GetPointCount(), 0);
}

void TestQTRender::previewOnlyWhileDragging()
{
    RenderHost host(200, 150);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(200, 150, kGrey));
    pRender->SetPen(QPen(QColor(0, 255, 0), 3));
    pRender->SetRemarkType(kRemarkRectangle);
    pRender->OnMousePress(20, 20);
    pRender->OnMouseMove(120, 100, true);
    host.Paint();
    // The outline shows in the output but is not committed yet.
    QCOMPARE(Normal(pRender->PeekLastImage()).pixel(20, 60), qRgb(0, 255, 0));
    // The pending outline belongs to the output of this paint only. Writing it to the layer would
    // leave one rectangle behind for each mouse move.
    QCOMPARE(CountOpaque(*pRender->GetRemarkLayer(), QRect(0, 0, 200, 150)), 0);

    pRender->OnMouseRelease(120, 100);
    QVERIFY(CountOpaque(*pRender->GetRemarkLayer(), QRect(0, 0, 200, 150)) > 0);

    // The eraser's preview is a red outline that never reaches the layer.
    const QImage before = *pRender->GetRemarkLayer();
    pRender->SetRemarkType(kRemarkErase);
    pRender->OnMousePress(150, 10);
    // The test ends without a release, so nothing is erased. The pixel (190, 70) checked below
    // lies on the right edge of the dragged rectangle, which spans x 150 to 190 and y 10 to 140.
    pRender->OnMouseMove(190, 140, true);
    host.Paint();
    QCOMPARE(Normal(pRender->PeekLastImage()).pixel(190, 70), qRgb(255, 0, 0));
    QCOMPARE(*pRender->GetRemarkLayer(), before);
}

void TestQTRender::eraseClearsOnlyInsideItsRectangle_data()
{
    QTest::addColumn<LPoint>("from");
    QTest::addColumn<LPoint>("to");
    // The rectangle (5, 5)-(70, 70) takes in the whole first shape with its thick outline and
    // stays clear of the second. The other row cuts through both outlines, so erased and kept
    // pixels meet within one stroke.
    QTest::newRow("reversed over the first shape") << LPoint{70, 70} << LPoint{5, 5};
    QTest::newRow("across both shapes") << LPoint{30, 0} << LPoint{120, 35};
}

void TestQTRender::eraseClearsOnlyInsideItsRectangle()
{
    QFETCH(LPoint, from);
    QFETCH(LPoint, to);
    RenderHost host(200, 100);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(200, 100, kGrey));
    pRender->SetPen(QPen(QColor(255, 0, 255), 5));
    Drag(pRender, kRemarkRectangle, {10, 10}, {60, 60});
    Drag(pRender, kRemarkRectangle, {100, 10}, {150, 60});
    // Taken by value before erasing, while `after` below refers to the live layer.
    const QImage before = *pRender->GetRemarkLayer();

    Drag(pRender, kRemarkErase, from, to);
    const QImage& after = *pRender->GetRemarkLayer();
    const LRect rc = NormalizeRect(from, to);
    // Right and bottom are not part of the erased area: dragging from (70, 70) to (5, 5) gives
    // QRect(5, 5, 65, 65), whose last column is 69.
    const QRect erased(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    QCOMPARE(CountOpaque(after, erased), 0);
    int nKept = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (!erased.contains(x, y))
            {
                QCOMPARE(after.pixel(x, y), before.pixel(x, y));
                nKept += qAlpha(after.pixel(x, y)) != 0;
            }
    // Guards against an empty comparison: if the eraser had wiped everything, or nothing had been
    // drawn before, few pixels would be left to count.
    QVERIFY(nKept > 100);
}

void TestQTRender::clearRemarkWaitsForTheNextPaint()
{
    RenderHost host(100, 80);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(100, 80, kGrey));
    pRender->SetPen(QPen(QColor(0, 255, 0), 9));
    Drag(pRender, kRemarkLine, {0, 40}, {100, 40});
    QCOMPARE(Normal(host.Paint()).pixel(50, 40), qRgb(0, 255, 0));
    host.show();
    // Showing a window causes paints of its own. They have to be over before the counter is read,
    // or they would be taken for a repaint asked for by ClearRemark.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTest::qWait(50);

    const int nPaints = host.m_nPaints;
    pRender->ClearRemark();
    QCoreApplication::processEvents();
    // Gives a repaint that had been scheduled the time to arrive. The counter staying the same
    // shows that none was requested.
    QTest::qWait(50);
    QCOMPARE(host.m_nPaints, nPaints);
    // The layer is empty at once; only the picture on the screen lags behind until the next paint.
    // The chosen tool is kept as well.
    QCOMPARE(CountOpaque(*pRender->GetRemarkLayer(), QRect(0, 0, 100, 80)), 0);
    QCOMPARE(pRender->GetRemarkType(), int(kRemarkLine));
    QCOMPARE(Normal(host.Paint()).pixel(50, 40), kGrey);
}

void TestQTRender::textStaysInItsBox()
{
    RenderHost host(500, 500);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(500, 500, kGrey));
    pRender->SetFontSize(26);
    pRender->SetTextColor(QColor(0, 0, 255));
    QCOMPARE(pRender->GetTextFont().pointSize(), 26);
    // A very long first line and eleven lines in all, meant to run past the box of 300 x 300 both
    // to the right and at the bottom.
    const QString text = QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\nMM\nMM\nMM\nMM\nMM\nMM\nMM\nMM\nMM\nMM");
    pRender->DrawText(40, 60, text);
    const QImage& layer = *pRender->GetRemarkLayer();
    const QRect box(40, 60, 300, 300);
    QVERIFY(CountOpaque(layer, box) > 500);
    // Equal counts for the whole layer and for the box mean that no pixel was drawn outside it.
    QCOMPARE(CountOpaque(layer, layer.rect()), CountOpaque(layer, box));
    // The line break starts a second line, left aligned under the first.
    const int nLine = QFontMetrics(pRender->GetTextFont()).lineSpacing();
    // The band of the second line, narrowed by 2 pixels above and below so that strokes of its
    // neighbours do not count.
    QVERIFY(CountOpaque(layer, QRect(40, 60 + nLine + 2, 60, nLine - 4)) > 0);
    // Four line heights to the right the two letters of the second line have ended, so the band
    // must be empty. A long first line that wrapped instead of being cut off would fill it.
    QCOMPARE(CountOpaque(layer, QRect(40 + 4 * nLine, 60 + nLine + 2, 200, nLine - 4)), 0);
    // Strokes carry the text colour.
    bool bBlue = false;
    // Looks for one fully covered pixel, because smooth edges hold only a part of the colour. The
    // break leaves the inner loop and the flag ends the outer one.
    for (int y = box.top(); y <= box.bottom() && !bBlue; ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (layer.pixel(x, y) == qRgb(0, 0, 255))
            {
                bBlue = true;
                break;
            }
    QVERIFY(bBlue);
}

void TestQTRender::regionBlackensExactly_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QRect>("region");
    QTest::newRow("shade") << int(kRemarkShade) << QRect(40, 30, 80, 60);
    QTest::newRow("emphasize") << int(kRemarkEmphasize) << QRect(40, 30, 80, 60);
    // A region touching the frame edge, where part of the outline may fall outside the picture. In
    // the whole-frame rows no pixel is left outside to be checked.
    QTest::newRow("emphasize at the corner") << int(kRemarkEmphasize) << QRect(0, 0, 50, 40);
    QTest::newRow("emphasize whole frame") << int(kRemarkEmphasize) << QRect(0, 0, 200, 120);
    QTest::newRow("shade whole frame") << int(kRemarkShade) << QRect(0, 0, 200, 120);
}

void TestQTRender::regionBlackensExactly()
{
    QFETCH(int, type);
    QFETCH(QRect, region);
    RenderHost host(200, 120);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(200, 120, kGrey));
    // QRect::right() is the last column inside while the tool's rectangle ends one further, hence
    // the + 1. The region (40, 30, 80, 60) is dragged from (120, 90) back to (40, 30), which also
    // covers the reversed direction.
    Drag(pRender, type, {region.right() + 1, region.bottom() + 1}, {region.left(), region.top()});
    QVERIFY(pRender->HasRegion());
    const QImage output = Normal(host.Paint());
    // The overlay is drawn at every paint, never into the annotations.
    QCOMPARE(CountOpaque(*pRender->GetRemarkLayer(), QRect(0, 0, 200, 120)), 0);

    // Away from the 4-pixel outline: black inside (shade) or outside (emphasize).
    const QRgb inside = type == kRemarkShade ? kBlack : kGrey;
    const QRgb outside = type == kRemarkShade ? kGrey : kBlack;
    QString why;
    QVERIFY2(AllInside(output, region, 3, inside, &why), qPrintable(why));
    // The outline reaches to both sides of the region's edge, so the check outside leaves a strip
    // of 3 pixels just as the check inside does.
    const QRect grown = region.adjusted(-3, -3, 3, 3);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
            if (!grown.contains(x, y))
                QVERIFY2(output.pixel(x, y) == outside, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
    // The outline is red.
    QCOMPARE(output.pixel(region.left() + 1, region.center().y()), qRgb(255, 0, 0));
}

void TestQTRender::regionChoosingAndEnding()
{
    RenderHost host(200, 120);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(200, 120, kGrey));
    // A zero-width rectangle is not a region: still choosing.
    Drag(pRender, kRemarkShade, {50, 10}, {50, 90});
    QVERIFY(!pRender->HasRegion());
    // Tracking makes Qt send moves without a pressed button, which hit testing needs. It is on
    // only while a region exists, so it also has to go off when the region does.
    QVERIFY(!host.hasMouseTracking());

    Drag(pRender, kRemarkShade, {50, 10}, {150, 90});
    QVERIFY(pRender->HasRegion());
    QVERIFY(host.hasMouseTracking());
    const LRect rc = pRender->GetRegion();
    QCOMPARE(rc.left, 50L);
    QCOMPARE(rc.bottom, 90L);

    // A press and release while the region exists leave it as it is.
    const LPoint p0 = pRender->GetPoint(0);
    // Without a region this press would begin a new choice and overwrite point 0. With one it can
    // only take hold of an edge, and (5, 5) is near none.
    pRender->OnMousePress(5, 5);
    QCOMPARE(pRender->GetPoint(0).x, p0.x);
    pRender->OnMouseRelease(190, 110);
    QVERIFY(pRender->HasRegion());
    QCOMPARE(pRender->GetRegion().right, 150L);

    // The same tool again keeps it; another tool drops it.
    pRender->SetRemarkType(kRemarkShade);
    QVERIFY(pRender->HasRegion());
    pRender->SetRemarkType(kRemarkEmphasize);
    QVERIFY(!pRender->HasRegion());
    QVERIFY(!host.hasMouseTracking());
    // (100, 50) lay inside the dropped region, so grey here shows that its black fill is gone too.
    QCOMPARE(Normal(host.Paint()).pixel(100, 50), kGrey);

    // A new size keeps the region (only the annotations go).
    Drag(pRender, kRemarkEmphasize, {20, 20}, {60, 60});
    pRender->SetImage(SolidFrame(300, 200, kGrey));
    QVERIFY(pRender->HasRegion());
}

void TestQTRender::hitTest_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("code");
    QTest::addColumn<Qt::CursorShape>("cursor");
    // Region (100, 100, 200, 200): edges are hit from outside, 1 to 3 pixels off.
    QTest::newRow("on left edge") << 100 << 150 << 0 << Qt::ArrowCursor;
    // Codes 1 to 4 stand for left, right, top and bottom, and 5 to 8 for the corners, where two
    // bands meet. Code 0 means no hit and gives the arrow cursor.
    QTest::newRow("left -1") << 99 << 150 << 1 << Qt::SizeHorCursor;
    QTest::newRow("left -3") << 97 << 150 << 1 << Qt::SizeHorCursor;
    QTest::newRow("left -4") << 96 << 150 << 0 << Qt::ArrowCursor;
    QTest::newRow("on right edge") << 200 << 150 << 0 << Qt::ArrowCursor;
    QTest::newRow("right +1") << 201 << 150 << 2 << Qt::SizeHorCursor;
    QTest::newRow("right +3") << 203 << 150 << 2 << Qt::SizeHorCursor;
    QTest::newRow("right +4") << 204 << 150 << 0 << Qt::ArrowCursor;
    QTest::newRow("top -1") << 150 << 99 << 3 << Qt::SizeVerCursor;
    QTest::newRow("on top edge") << 150 << 100 << 0 << Qt::ArrowCursor;
    QTest::newRow("bottom +1") << 150 << 201 << 4 << Qt::SizeVerCursor;
    QTest::newRow("bottom +3") << 150 << 203 << 4 << Qt::SizeVerCursor;
    // One pixel left of the region and two above it: both bands are hit, so the corner code wins
    // over the codes of the single edges.
    QTest::newRow("top-left") << 99 << 98 << 5 << Qt::SizeFDiagCursor;
    QTest::newRow("top-right") << 202 << 99 << 6 << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left") << 98 << 202 << 7 << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-right") << 201 << 201 << 8 << Qt::SizeFDiagCursor;
    // The other coordinate plays no part.
    QTest::newRow("left band far below") << 98 << 500 << 1 << Qt::SizeHorCursor;
    QTest::newRow("top band far right") << 500 << 97 << 3 << Qt::SizeVerCursor;
    QTest::newRow("inside") << 150 << 150 << 0 << Qt::ArrowCursor;
}

void TestQTRender::hitTest()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, code);
    QFETCH(Qt::CursorShape, cursor);
    RenderHost host(300, 300);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(300, 300, kGrey));
    Drag(pRender, kRemarkEmphasize, {100, 100}, {200, 200});
    // A cursor the renderer does not use here, so that in the rows without a hit the arrow must
    // have been set by the move and is not just the one left from before.
    host.setCursor(Qt::WaitCursor);
    pRender->OnMouseMove(x, y, false);
    QCOMPARE(pRender->GetHitCode(), code);
    QCOMPARE(host.cursor().shape(), cursor);
    // Hovering never moves the region.
    QCOMPARE(pRender->GetRegion().left, 100L);
    QCOMPARE(pRender->GetRegion().bottom, 200L);
}

void TestQTRender::edgeDragStopsAtTheSavedEdge()
{
    RenderHost host(300, 300);
    QTRender* pRender = host.Render();
    pRender->SetImage(SolidFrame(300, 300, kGrey));
    Drag(pRender, kRemarkShade, {100, 100}, {200, 200});

    // Top-left corner dragged downwards: the top follows until the saved bottom.
    pRender->OnMouseMove(99, 99, false);
    QCOMPARE(pRender->GetHitCode(), 5);
    pRender->OnMousePress(99, 99);
    // A corner moves two edges at once: x sets the left edge to 99 and y sets the top to 150.
    pRender->OnMouseMove(99, 150, true);
    QCOMPARE(pRender->GetRegion().top, 150L);
    QCOMPARE(pRender->GetRegion().left, 99L);
    pRender->OnMouseMove(99, 199, true);
    QCOMPARE(pRender->GetRegion().top, 199L);
    // The top must stay above the saved bottom of 200, so 199 is the last value taken and 200 is
    // refused.
    pRender->OnMouseMove(99, 200, true);
    QCOMPARE(pRender->GetRegion().top, 199L);
    // Both coordinates are past the opposite edges. Neither is pulled back to the limit; the edges
    // simply keep their last accepted values.
    pRender->OnMouseMove(250, 260, true);
    QCOMPARE(pRender->GetRegion().top, 199L);
    QCOMPARE(pRender->GetRegion().left, 99L);
    pRender->OnMouseRelease(250, 260);
    QCOMPARE(pRender->GetRegion().top, 199L);
    QCOMPARE(host.cursor().shape(), Qt::ArrowCursor);

    // The right edge dragged left stops at the saved left edge.
    pRender->OnMouseMove(202, 150, false);
    // y = 150 is now above the region, whose top has moved to 199. The right edge is hit all the
    // same, because a band is tested on its own axis only.
    QCOMPARE(pRender->GetHitCode(), 2);
    pRender->OnMousePress(202, 150);
    pRender->OnMouseMove(130, 150, true);
    QCOMPARE(pRender->GetRegion().right, 130L);
    // The limit is the saved left edge at 100, not the current one at 99, which is why x = 100 is
    // refused. The edge stays at 130 and does not move on to 101.
    pRender->OnMouseMove(100, 150, true);
    QCOMPARE(pRender->GetRegion().right, 130L);
    pRender->OnMouseRelease(100, 150);

    // The bounds come from the region as first chosen.
    const LRect saved = pRender->GetSavedRegion();
    // Two drags have changed the current region by now, yet the saved one still holds the first
    // choice. Updating it after each drag would shift the limits checked above.
    QCOMPARE(saved.left, 100L);
    QCOMPARE(saved.top, 100L);
    QCOMPARE(saved.right, 200L);
    QCOMPARE(saved.bottom, 200L);

    // Without a hit, a drag changes nothing.
    pRender->OnMouseMove(150, 150, false);
    pRender->OnMousePress(150, 150);
    pRender->OnMouseMove(10, 10, true);
    const LRect rc = pRender->GetRegion();
    // The sum of the earlier drags: left 99 and top 199 from the corner, right 130 from the edge,
    // and the bottom untouched at 200.
    QCOMPARE(rc.left, 99L);
    QCOMPARE(rc.top, 199L);
    QCOMPARE(rc.right, 130L);
    QCOMPARE(rc.bottom, 200L);
}

void TestQTRender::compareAndTitle()
{
    RenderHost host(60, 36);
    QTRender* pRender = host.Render();
    const QImage first = PatternFrame(60, 36, 0);
    const QImage second = PatternFrame(60, 36, 100);
    const QImage third = PatternFrame(60, 36, 50);
    pRender->SetImage(first);
    pRender->SetCompare(true);
    // The frozen half is taken during a paint, so this one has to run while the first frame is
    // still current.
    host.Paint();
    pRender->SetImage(second);
    host.Paint();
    QImage output = Normal(pRender->PeekLastImage());
    // The early return covers the running test; the preprocessor condition further down also keeps
    // the Windows-only part from being compiled in other builds.
    if (!kWindowsBuild)
    {
        // The macOS build has no comparison or title strip.
        QCOMPARE(output, Normal(second));
        pRender->SetTitle(true);
        host.Paint();
        QCOMPARE(Normal(pRender->PeekLastImage()), Normal(second));
        return;
    }
#if PAVILUX_WIN
    // Left half: the right half as it was when comparison started; right half live.
    QVERIFY(pRender->HasFrozenHalf());
    // Columns 30 to 59 of the first frame appear at columns 0 to 29, so the same part of the
    // picture stands side by side, before and after.
    QCOMPARE(output.copy(0, 0, 30, 36), Normal(first.copy(30, 0, 30, 36)));
    QCOMPARE(output.copy(30, 0, 30, 36), Normal(second.copy(30, 0, 30, 36)));

    // Title on: comparison goes, the strip (height = width / 6) is frozen.
    pRender->SetTitle(true);
    // Comparison and title exclude each other: switching one on ends the other and discards its
    // frozen picture at once, without waiting for a paint.
    QVERIFY(!pRender->IsCompare());
    QVERIFY(!pRender->HasFrozenHalf());
    host.Paint();
    // The strip was taken by the paint just before, from the second frame. With a width of 60 it
    // is 60 / 6 = 10 rows high, so rows 0 to 9 stay and rows 10 to 35 follow the third frame.
    pRender->SetImage(third);
    host.Paint();
    output = Normal(pRender->PeekLastImage());
    QCOMPARE(output.copy(0, 0, 60, 10), Normal(second.copy(0, 0, 60, 10)));
    QCOMPARE(output.copy(0, 10, 60, 26), Normal(third.copy(0, 10, 60, 26)));

    // Off deletes the strip; on again takes a new one at the next paint.
    pRender->SetTitle(false);
    QVERIFY(!pRender->HasFrozenTitle());
    host.Paint();
    QCOMPARE(Normal(pRender->PeekLastImage()), Normal(third));
    pRender->SetTitle(true);
    // The new strip comes from the frame current at this paint, the third one. A strip kept from
    // before would still show the second.
    host.Paint();
    QVERIFY(pRender->HasFrozenTitle());
    pRender->SetImage(first);
    host.Paint();
    output = Normal(pRender->PeekLastImage());
    QCOMPARE(output.copy(0, 0, 60, 10), Normal(third.copy(0, 0, 60, 10)));

    // Comparison on while the title is on discards the strip.
    pRender->SetCompare(true);
    QVERIFY(!pRender->IsTitle());
    QVERIFY(!pRender->HasFrozenTitle());
    // Annotations are drawn over the whole composition.
    pRender->SetPen(QPen(QColor(0, 255, 0), 5));
    // The line crosses both halves at y = 18; the pixels at x = 10 and x = 50 check one point in
    // the frozen half and one in the live half.
    Drag(pRender, kRemarkLine, {0, 18}, {60, 18});
    host.Paint();
    output = Normal(pRender->PeekLastImage());
    QCOMPARE(output.pixel(10, 18), qRgb(0, 255, 0));
    QCOMPARE(output.pixel(50, 18), qRgb(0, 255, 0));
#endif
}

// Creates the application object that widgets need and runs the tests. The class is declared in a
// source file, so the moc output has to be included below it or its meta-object code would be
// missing.
QTEST_MAIN(TestQTRender)
#include "tst_qtrender.moc"
