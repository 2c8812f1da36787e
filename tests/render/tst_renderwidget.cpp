// The render widget: view bookkeeping, mapping pointer positions to frame
// points, the mouse grab, the text box and saving the picture.
#include <QImageReader>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "BuildConfig.h"
#include "QTRender.h"
#include "VideoRenderWidget.h"
#include "rendertesthost.h"

namespace
{
// Qt takes the message handler as a plain function pointer, so the collected lines have to live
// outside any object. Only tracesPerBuild uses the list, and it clears it before collecting.
QStringList g_messages;

void Collect(QtMsgType, const QMessageLogContext&, const QString& strMessage)
{
    g_messages << strMessage;
}

// The widget hands out the IVideoRender interface, while these tests also need QTRender's own
// members. The cast is unchecked, so it holds only as long as the widget really creates a
// QTRender.
QTRender* RenderOf(VideoRenderWidget& widget)
{
    return static_cast<QTRender*>(widget.GetVideoRender());
}

// Counts pixels with a non-zero alpha, so half-transparent edge pixels of smoothed text count too.
// The rectangle may reach beyond the image: (50, 60, 300, 300) on a 400 x 300 layer is cut to rows
// 60 to 299. No overlap gives 0.
int CountOpaque(const QImage& image, const QRect& rc)
{
    int n = 0;
    const QRect clipped = rc.intersected(image.rect());
    // bottom() and right() of a QRect are the last row and column inside it, hence <= in both
    // loops.
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            n += qAlpha(image.pixel(x, y)) != 0;
    return n;
}
}  // namespace

// Each test builds its own VideoRenderWidget, so none depends on what an earlier one left behind.
// The slots ending in _data are not tests; Qt Test runs them to fill the rows for the slot of the
// same name.
class TestRenderWidget : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void viewFollowsFrameAndRotation();
    void mapToFrame_data();
    void mapToFrame();
    void mouseReachesTheToolsInFrameCoordinates();
    void onlyTheLeftButtonDraws();
    void releaseOutsideStillArrives();
    void textBoxFlow();
    void emptyTextCommitsNothing();
    void textSettingsReachTheBox();
    void savePicture();
    void savePictureLeavesTheRecordingAlone();
    void unpaintedWindowStillHandsOverLivePictures_data();
    void unpaintedWindowStillHandsOverLivePictures();
    void tracesPerBuild();
};

void TestRenderWidget::construction()
{
    VideoRenderWidget widget;
    QCOMPARE(widget.focusPolicy(), Qt::StrongFocus);
    QVERIFY(widget.GetVideoRender() != nullptr);
    QCOMPARE(RenderOf(widget)->GetTarget(), &widget);
    QTextEdit* pBox = widget.GetTextBox();
    QVERIFY(pBox != nullptr);
    QCOMPARE(pBox->parentWidget(), &widget);
    QVERIFY(pBox->isHidden());
    // Equal minimum and maximum pin the box to 300 x 300, a size the rectangle in textBoxFlow
    // relies on.
    QCOMPARE(pBox->minimumSize(), QSize(300, 300));
    QCOMPARE(pBox->maximumSize(), QSize(300, 300));
    QVERIFY(!widget.IsMirrorFlag());
    QCOMPARE(widget.GetViewSize().x, 0L);
    QCOMPARE(widget.GetViewSize().y, 0L);
}

// The view size is the frame size as seen after rotation: width and height swap at 90 and 270 and
// stay as they are at 0 and 180. Each step builds on the angle and frame the previous one left.
void TestRenderWidget::viewFollowsFrameAndRotation()
{
    VideoRenderWidget widget;
    widget.resize(320, 180);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetImage(SolidFrame(1280, 720, qRgb(1, 2, 3)));
    QCOMPARE(widget.GetViewSize().x, 1280L);
    QCOMPARE(widget.GetViewSize().y, 720L);
    widget.SetRotate(90);
    QCOMPARE(widget.GetRotate(), 90);
    QCOMPARE(RenderOf(widget)->GetRotate(), 90);
    QCOMPARE(widget.GetViewSize().x, 720L);
    QCOMPARE(widget.GetViewSize().y, 1280L);
    widget.SetRotate(180);
    QCOMPARE(widget.GetViewSize().x, 1280L);
    // Not a quarter turn: refused by widget and renderer alike.
    widget.SetRotate(45);
    QCOMPARE(widget.GetRotate(), 180);
    QCOMPARE(RenderOf(widget)->GetRotate(), 180);
    widget.SetRotate(270);
    widget.SetImage(SolidFrame(640, 480, qRgb(1, 2, 3)));
    // The angle set before the new frame still applies to it: 640 x 480 at 270 gives a view of 480
    // x 640.
    QCOMPARE(widget.GetViewSize().x, 480L);
    QCOMPARE(widget.GetViewSize().y, 640L);
    QCOMPARE(widget.GetViewOrigin().x, 0L);
    // An empty image is no frame: view and picture stay.
    QVERIFY(widget.SetImage(QImage()));
    QCOMPARE(widget.GetViewSize().x, 480L);
    // The remark layer keeps the frame's own orientation, so it is 640 x 480 although the view is
    // 480 x 640.
    QCOMPARE(RenderOf(widget)->GetRemarkLayer()->size(), QSize(640, 480));

    // What is painted is the turned picture stretched over the widget.
    widget.resize(120, 160);
    // The widget now has the 3:4 shape of the turned view. grab() renders it without reading the
    // screen and returns device pixels, so the size check expects a pixel ratio of 1.
    const QImage shown = widget.grab().toImage();
    QCOMPARE(shown.size(), QSize(120, 160));
    QCOMPARE(QColor(shown.pixel(60, 80)), QColor(1, 2, 3));
}

// Each row gives a click in widget pixels and the frame point expected for it. The click is scaled
// by view size over widget size, mirrored across the view's width if the flag is set, and then the
// rotation is undone.
void TestRenderWidget::mapToFrame_data()
{
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<int>("angle");
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<QPoint>("click");
    QTest::addColumn<QPoint>("expected");
    const QSize frame(1280, 720);
    QTest::newRow("half size") << QSize(640, 360) << frame << 0 << false << QPoint(100, 50) << QPoint(200, 100);
    // The view is 720 x 1280, so the click scales by 2 to (200, 100). Undoing the quarter turn
    // makes the view's y the frame's x, 100, and counts the frame's y back from the view's width:
    // 720 - 200 = 520.
    QTest::newRow("rotation 90") << QSize(360, 640) << frame << 90 << false << QPoint(100, 50) << QPoint(100, 520);
    // Mirroring first turns the view's x of 200 into 720 - 200 = 520, and undoing the turn then
    // gives a frame y of 720 - 520 = 200.
    QTest::newRow("rotation 90 mirror") << QSize(360, 640) << frame << 90 << true << QPoint(100, 50) << QPoint(100, 200);
    // The mirror subtracts from the full width, so the left edge maps to 1280, one past the last
    // column 1279.
    QTest::newRow("mirror left edge") << QSize(640, 360) << frame << 0 << true << QPoint(0, 10) << QPoint(1280, 20);
    QTest::newRow("rotation 180") << QSize(640, 360) << frame << 180 << false << QPoint(100, 50) << QPoint(1080, 620);
    QTest::newRow("rotation 270") << QSize(360, 640) << frame << 270 << false << QPoint(100, 50) << QPoint(1180, 200);
    QTest::newRow("rotation 270 mirror") << QSize(360, 640) << frame << 270 << true << QPoint(100, 50) << QPoint(1180, 520);
    // f = 2.56: 253.44 -> 253, 102.4 -> 102.
    QTest::newRow("fraction truncated") << QSize(500, 281) << frame << 0 << false << QPoint(99, 40) << QPoint(253, 102);
    // Points outside the widget are scaled like any other and not clamped: -10 becomes -20, and
    // 400 becomes 800, below the 720 rows of the frame.
    QTest::newRow("outside") << QSize(640, 360) << frame << 0 << false << QPoint(-10, 400) << QPoint(-20, 800);
}

void TestRenderWidget::mapToFrame()
{
    QFETCH(QSize, widgetSize);
    QFETCH(QSize, frameSize);
    QFETCH(int, angle);
    QFETCH(bool, mirror);
    QFETCH(QPoint, click);
    QFETCH(QPoint, expected);
    VideoRenderWidget widget;
    widget.resize(widgetSize);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetImage(SolidFrame(frameSize.width(), frameSize.height(), qRgb(9, 9, 9)));
    widget.SetRotate(angle);
    // This flag is the widget's and steers only the mapping here; the renderer has a SetMirror of
    // its own for the picture.
    widget.SetMirrorFlag(mirror);
    const LPoint pt = widget.MapToFrame(click.x(), click.y());
    QCOMPARE(QPoint(int(pt.x), int(pt.y)), expected);
}

void TestRenderWidget::mouseReachesTheToolsInFrameCoordinates()
{
    // Rotation 90 with the mirror on: the shape lands under the pointer.
    VideoRenderWidget widget;
    widget.resize(360, 640);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetImage(SolidFrame(1280, 720, qRgb(50, 50, 50)));
    widget.SetRotate(90);
    widget.SetMirrorFlag(true);
    QTRender* pRender = RenderOf(widget);
    // The mapping and the picture are mirrored separately, so both switches must agree for a shape
    // to appear where it was drawn.
    pRender->SetMirror(true);
    pRender->SetRemarkType(kRemarkLine);
    pRender->SetPen(QPen(QColor(255, 0, 0), 7));

    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(100, 50));
    // The press at (100, 50) is the case of the "rotation 90 mirror" row above, now arriving
    // through a real mouse event.
    QCOMPARE(pRender->GetPoint(0).x, 100L);
    QCOMPARE(pRender->GetPoint(0).y, 200L);
    QTest::mouseMove(&widget, QPoint(100, 300));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(100, 300));
    const QImage shown = widget.grab().toImage();
    // In the frame the line runs from (100, 200) to (600, 200); on the turned widget it stands
    // upright at x = 100 from y = 50 to 300. This pixel lies on it, and the next one, 100 pixels
    // to the right, shows bare picture.
    QCOMPARE(QColor(shown.pixel(100, 200)), QColor(255, 0, 0));
    QCOMPARE(QColor(shown.pixel(200, 200)), QColor(50, 50, 50));
}

void TestRenderWidget::onlyTheLeftButtonDraws()
{
    VideoRenderWidget widget;
    widget.resize(200, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetImage(SolidFrame(200, 100, qRgb(0, 0, 0)));
    QTRender* pRender = RenderOf(widget);
    // With the text tool, a release that was wrongly accepted would show itself by opening the
    // text box.
    pRender->SetRemarkType(kRemarkText);

    QTest::mousePress(&widget, Qt::RightButton, {}, QPoint(20, 20));
    QVERIFY(!pRender->IsDrawing());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    QTest::mouseRelease(&widget, Qt::RightButton, {}, QPoint(20, 20));
    // A release without a left press is ignored: no text box.
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(widget.GetTextBox()->isHidden());
    QTest::mousePress(&widget, Qt::MiddleButton, {}, QPoint(20, 20));
    QVERIFY(!pRender->IsDrawing());
}

// A drag may end outside the widget, so the widget holds the mouse grab from press to release.
// QTest hands the release to the widget directly, which is why the grab itself is checked through
// mouseGrabber().
void TestRenderWidget::releaseOutsideStillArrives()
{
    VideoRenderWidget widget;
    widget.resize(200, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetImage(SolidFrame(400, 200, qRgb(0, 0, 0)));
    QTRender* pRender = RenderOf(widget);
    pRender->SetRemarkType(kRemarkShade);

    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(QWidget::mouseGrabber(), &widget);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(250, 130));
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    // Coordinates beyond the frame are used as they come.
    QVERIFY(pRender->HasRegion());
    // The frame is twice the widget's size, so 10 becomes 20 and the release at (250, 130) becomes
    // (500, 260), past the 400 x 200 frame.
    QCOMPARE(pRender->GetRegion().left, 20L);
    QCOMPARE(pRender->GetRegion().right, 500L);
    QCOMPARE(pRender->GetRegion().bottom, 260L);
}

// Widget and frame are both 400 x 300, so a widget position is also the position in the remark
// layer. The window must be active, because the box gets keyboard focus only in an active window.
void TestRenderWidget::textBoxFlow()
{
    VideoRenderWidget widget;
    widget.resize(400, 300);
    widget.show();
    widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    widget.SetImage(SolidFrame(400, 300, qRgb(200, 200, 200)));
    QTRender* pRender = RenderOf(widget);
    pRender->SetRemarkType(kRemarkText);
    widget.SetFontSize(18);
    widget.SetTextColor(QColor(0, 0, 255));
    QTextEdit* pBox = widget.GetTextBox();

    // Release with the text tool: the box opens at the pointer with the focus.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(50, 60));
    QVERIFY(pBox->isVisible());
    QCOMPARE(pBox->pos(), QPoint(50, 60));
    QTRY_VERIFY(pBox->hasFocus());
    QTest::keyClicks(pBox, QStringLiteral("Hello"));
    // Typed text lives in the box alone; the remark layer stays empty until it is committed.
    QCOMPARE(CountOpaque(*pRender->GetRemarkLayer(), QRect(0, 0, 400, 300)), 0);

    // A click on the picture commits the text and opens no new box.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(300, 250));
    QVERIFY(pBox->isHidden());
    const QImage& layer = *pRender->GetRemarkLayer();
    const int nText = CountOpaque(layer, QRect(50, 60, 300, 300));
    QVERIFY(nText > 20);
    // The whole layer holds no more opaque pixels than the box's rectangle, so no text landed
    // outside it.
    QCOMPARE(CountOpaque(layer, layer.rect()), nText);

    // The click after that opens the next box at its position.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(120, 30));
    QVERIFY(pBox->isVisible());
    QCOMPARE(pBox->pos(), QPoint(120, 30));
    // The committed text must be gone from the reused box, or it would be drawn a second time.
    QVERIFY(pBox->toPlainText().isEmpty());
    QTRY_VERIFY(pBox->hasFocus());
    QTest::keyClicks(pBox, QStringLiteral("2nd"));
    // Focus leaving by other means commits as well.
    widget.setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(pBox->isHidden());
    QVERIFY(CountOpaque(*pRender->GetRemarkLayer(), QRect(120, 30, 200, 40)) > 0);
}

// Opens the box and commits it without typing: the box closes as usual, but the layer must stay
// fully transparent.
void TestRenderWidget::emptyTextCommitsNothing()
{
    VideoRenderWidget widget;
    widget.resize(400, 300);
    widget.show();
    widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&widget));
    widget.SetImage(SolidFrame(400, 300, qRgb(200, 200, 200)));
    QTRender* pRender = RenderOf(widget);
    pRender->SetRemarkType(kRemarkText);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(50, 60));
    QTRY_VERIFY(widget.GetTextBox()->hasFocus());
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(300, 250));
    QVERIFY(widget.GetTextBox()->isHidden());
    QCOMPARE(CountOpaque(*pRender->GetRemarkLayer(), QRect(0, 0, 400, 300)), 0);
}

void TestRenderWidget::textSettingsReachTheBox()
{
    VideoRenderWidget widget;
    widget.SetFontSize(34);
    widget.SetTextColor(QColor(10, 200, 30));
    QCOMPARE(widget.GetTextBox()->font().pointSize(), 34);
    QCOMPARE(RenderOf(widget)->GetTextFont().pointSize(), 34);
    QCOMPARE(RenderOf(widget)->GetTextColor(), QColor(10, 200, 30));
    const QPalette palette = widget.GetTextBox()->palette();
    // Qt picks the colour group by the widget's state, so the colour is set in all three;
    // otherwise the text could change colour when the window loses activation.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(palette.color(group, QPalette::Text), QColor(10, 200, 30));
}

void TestRenderWidget::savePicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    VideoRenderWidget widget;
    widget.resize(320, 180);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Nothing painted yet.
    QVERIFY(!widget.SavePicture(path, 640, 480));
    QVERIFY(!QFile::exists(path));

    QImage frame(640, 360, QImage::Format_ARGB32);
    frame.fill(qRgb(220, 40, 40));
    widget.SetImage(frame);
    // repaint() paints before it returns, so the picture exists when SavePicture is called.
    widget.repaint();
    QVERIFY(widget.SavePicture(path, 800, 600));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage saved = reader.read();
    // The saved picture takes exactly the requested size, although 640 x 360 has a different shape
    // from 800 x 600.
    QCOMPARE(saved.size(), QSize(800, 600));
    const QColor centre(saved.pixel(400, 300));
    // JPEG is lossy, so each channel may differ by up to 11.
    QVERIFY(qAbs(centre.red() - 220) < 12 && qAbs(centre.green() - 40) < 12 && qAbs(centre.blue() - 40) < 12);

    // The folder "missing" does not exist, so the save has to report failure.
    QVERIFY(!widget.SavePicture(dir.filePath(QStringLiteral("missing/photo.jpg")), 800, 600));
}

// A picture obtained from GetLastImage must keep its pixels while newer frames are painted and
// saved. The old pointer is compared before GetLastImage is called again, so the test promises
// nothing about it after that.
void TestRenderWidget::savePictureLeavesTheRecordingAlone()
{
    QTemporaryDir dir;
    VideoRenderWidget widget;
    widget.resize(160, 90);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetImage(SolidFrame(160, 90, qRgb(10, 10, 10)));
    widget.repaint();
    IVideoRender* pRender = widget.GetVideoRender();
    const QImage* pHeld = pRender->GetLastImage();  // the recording thread's picture
    // A deep copy shares no memory with the renderer, so it still shows the original pixels at the
    // end.
    const QImage held = pHeld->copy();
    widget.SetImage(SolidFrame(160, 90, qRgb(90, 90, 90)));
    widget.repaint();
    QVERIFY(widget.SavePicture(dir.filePath(QStringLiteral("a.jpg")), 160, 90));
    widget.SetImage(SolidFrame(160, 90, qRgb(170, 170, 170)));
    widget.repaint();
    widget.repaint();
    QCOMPARE(*pHeld, held);
    QCOMPARE(QColor(pRender->GetLastImage()->pixel(5, 5)), QColor(170, 170, 170));
}

namespace
{
// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
            ++m_nPaints;
        // Returning false passes the event on, so the widget still paints as usual.
        return false;
    }
    int m_nPaints = 0;
};
}  // namespace

void TestRenderWidget::unpaintedWindowStillHandsOverLivePictures_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("never shown") << "never";
    QTest::newRow("hidden after showing") << "hidden";
    QTest::newRow("minimised") << "minimised";
}

void TestRenderWidget::unpaintedWindowStillHandsOverLivePictures()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QWidget window;
    window.resize(160, 90);
    // The window owns the widget and deletes it. The counter is declared later and so dies first,
    // and Qt drops a destroyed event filter by itself.
    auto* pWidget = new VideoRenderWidget(&window);
    pWidget->resize(160, 90);
    if (how != "never")
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Gives these two rows an ordinary painted frame first, so that they start from a window
        // that has worked normally.
        pWidget->SetImage(SolidFrame(160, 90, qRgb(1, 1, 1)));
        QCoreApplication::processEvents();
        if (how == "hidden")
            window.hide();
        else
            window.showMinimized();
        QCoreApplication::processEvents();
    }
    PaintCounter counter;
    // Installed only after hiding or minimising, so the paints of the set-up are not counted.
    pWidget->installEventFilter(&counter);
    IVideoRender* pRender = pWidget->GetVideoRender();

    // Every frame reaches the recording thread's hand-off and the photo.
    for (int i = 1; i <= 3; ++i)
    {
        // The three frames are (40, 160, 30), (80, 120, 30) and (120, 80, 30). Each differs from
        // the one before, so a stale picture fails the check; the last is the background for the
        // checks after the loop.
        const QRgb uColour = qRgb(40 * i, 200 - 40 * i, 30);
        pWidget->SetImage(SolidFrame(160, 90, uColour));
        QCoreApplication::processEvents();
        QCOMPARE(Normal(*pRender->GetLastImage()).pixel(80, 45), uColour);
        const QString strPhoto = dir.filePath(QString("p%1.jpg").arg(i));
        QVERIFY(pWidget->SavePicture(strPhoto, 160, 90));
        const QColor crPhoto = QImage(strPhoto).pixelColor(80, 45);
        QVERIFY2(qAbs(crPhoto.red() - qRed(uColour)) < 12 && qAbs(crPhoto.green() - qGreen(uColour)) < 12,
                 qPrintable(crPhoto.name()));
    }

    // Annotations and effects changed while nothing paints: the picture
    // handed over carries them without a new camera frame.
    QTRender* pQt = RenderOf(*pWidget);
    pQt->SetPen(QPen(QColor(0, 255, 0), 6));
    pQt->SetRemarkType(kRemarkLine);
    // These calls go straight to the renderer, so the points are frame coordinates and skip the
    // widget's mapping.
    pQt->OnMousePress(0, 10);
    pQt->OnMouseMove(80, 10, true);
    pQt->OnMouseRelease(80, 10);
    // No events are processed between the change and this check, so the result cannot come from a
    // paint scheduled in between.
    QCOMPARE(Normal(*pRender->GetLastImage()).pixel(20, 10), qRgb(0, 255, 0));
    pQt->SetMirror(true);
    // Column 20 of a 160 pixel wide picture mirrors to 159 - 20 = 139.
    QCOMPARE(Normal(*pRender->GetLastImage()).pixel(159 - 20, 10), qRgb(0, 255, 0));
    pQt->ClearRemark();
    QCOMPARE(Normal(*pRender->GetLastImage()).pixel(159 - 20, 10), qRgb(120, 80, 30));
    // The offscreen platform paints minimised windows all the same; a hidden
    // one surely not.
    if (how != "minimised")
        QCOMPARE(counter.m_nPaints, 0);
}

// The Windows build must not log the press and release handlers, while the other build must log
// press, move and release. contains() compares whole entries, so the message has to be exactly the
// handler's name.
void TestRenderWidget::tracesPerBuild()
{
    VideoRenderWidget widget;
    widget.resize(200, 100);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.SetImage(SolidFrame(200, 100, qRgb(0, 0, 0)));
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Collect);
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(&widget, QPoint(30, 30));
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(30, 30));
    // Restored before any check, because a failing check returns from the function at once and
    // would leave Collect swallowing all later messages.
    qInstallMessageHandler(previous);
    if (kWindowsBuild)
    {
        QVERIFY2(!g_messages.contains(QStringLiteral("mousePressEvent")), qPrintable(g_messages.join('|')));
        QVERIFY(!g_messages.contains(QStringLiteral("mouseReleaseEvent")));
    }
    else
    {
        QVERIFY2(g_messages.contains(QStringLiteral("mousePressEvent")), qPrintable(g_messages.join('|')));
        QVERIFY(g_messages.contains(QStringLiteral("mouseMoveEvent")));
        QVERIFY(g_messages.contains(QStringLiteral("mouseReleaseEvent")));
    }
}

QTEST_MAIN(TestRenderWidget)
#include "tst_renderwidget.moc"
