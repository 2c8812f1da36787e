// The live view with a phone camera whose decoder converts each picture
// straight into the size it is shown at: what is shown is the full picture
// scaled, at every window size; the full picture comes back whenever
// something needs it (a photo, a tool, an effect on the frame's pixels).

#include "BuildConfig.h"
#include "Camera/AndroidCamera.h"
#include "Camera/H264Decoder.h"
#include "Globals.h"
#include "IVideoRender.h"
#include "PanelTestSupport.h"
#include "Settings.h"
#include "VideoRenderWidget.h"
#include "VideoView.h"
#include "VideoViewWidget.h"
#include "android/TestStream.h"

#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <QtTest>

#include <cmath>
#include <map>

namespace
{

// The stream of a picture size, encoded once per run.
const std::vector<teststream::Unit>& StreamOf(int nWidth, int nHeight)
{
    static std::map<std::pair<int, int>, std::vector<teststream::Unit>> s_streams;
    auto& units = s_streams[{nWidth, nHeight}];
    if (units.empty())
    {
        teststream::Options options;
        options.nWidth = nWidth;
        options.nHeight = nHeight;
        options.nFrames = 4;
        options.nBitRate = 8000000;
        teststream::Encode(options, units, [&](std::vector<unsigned char>& bgra, int i) {
            // Bands, with a ramp down the picture so that a scaled picture
            // taken from the wrong rows shows.
            teststream::FillBands(bgra, nWidth, nHeight, i);
            for (int y = 0; y < nHeight; ++y)
                for (int x = 0; x < nWidth; ++x)
                    bgra[(size_t(y) * nWidth + x) * 4 + 1] = static_cast<unsigned char>(y * 255 / (nHeight - 1));
        });
    }
    return units;
}

// The last picture of the units, decoded at its full size by a decoder of its own.
QImage FullPicture(const std::vector<teststream::Unit>& units, int nUpTo)
{
    H264Decoder decoder;
    if (!decoder.Open(false))
        return QImage();
    int nWidth = 0;
    int nHeight = 0;
    for (int i = 0; i < nUpTo; ++i)
        decoder.Decode(units[size_t(i)].data(), int(units[size_t(i)].size()), &nWidth, &nHeight);
    if (decoder.GetFrameSize() <= 0)
        return QImage();
    return QImage(decoder.GetFrameData(), nWidth, nHeight, nWidth * 4, QImage::Format_ARGB32)
        .convertToFormat(QImage::Format_RGB32);
}

struct Difference
{
    double dMean = 1e9;     // mean absolute difference per channel
    double dOver = 1;       // share of pixels off by more than 32 in a channel
};

Difference Compare(const QImage& a, const QImage& b)
{
    Difference diff;
    if (a.size() != b.size() || a.isNull())
        return diff;
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    double dSum = 0;
    qint64 nOver = 0;
    for (int y = 0; y < ca.height(); ++y)
    {
        const QRgb* pa = reinterpret_cast<const QRgb*>(ca.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(cb.constScanLine(y));
        for (int x = 0; x < ca.width(); ++x)
        {
            const int dr = std::abs(qRed(pa[x]) - qRed(pb[x]));
            const int dg = std::abs(qGreen(pa[x]) - qGreen(pb[x]));
            const int db = std::abs(qBlue(pa[x]) - qBlue(pb[x]));
            dSum += dr + dg + db;
            if (std::max({dr, dg, db}) > 32)
                ++nOver;
        }
    }
    const double dPixels = double(ca.width()) * ca.height();
    diff.dMean = dSum / (3 * dPixels);
    diff.dOver = nOver / dPixels;
    return diff;
}

QString Describe(const Difference& d)
{
    return QString("mean %1, share off by more than 32: %2").arg(d.dMean).arg(d.dOver);
}

} // namespace

class TestVideoViewScaling : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedSettings> m_pSettings;
    std::unique_ptr<FakeDeviceMgr> m_pDeviceMgr;
    AndroidCamera* m_pCamera = nullptr;
    int m_nFed = 0;

    static IVideoRender* Render(VideoView& view) { return view.GetViewWidget()->GetRenderWidget()->GetVideoRender(); }

    // A phone camera decoding on the test's thread, as the view's one camera.
    void AddCamera()
    {
        m_pCamera = new AndroidCamera();
        QVERIFY(m_pCamera->OpenWithoutLink());
        m_pDeviceMgr.reset(new FakeDeviceMgr({"phone"}));
        m_pDeviceMgr->m_vecCameras = {m_pCamera};
        g_pDeviceMgr = m_pDeviceMgr.get();
        m_nFed = 0;
    }

    // Decodes the next unit and lets the view show it.
    void FeedNext(VideoView& view, const std::vector<teststream::Unit>& units)
    {
        const teststream::Unit& unit = units[size_t(m_nFed++ % int(units.size()))];
        m_pCamera->OnVideoData(unit.data(), uint32_t(unit.size()));
        const uint64_t uBefore = m_pCamera->GetPicturesDecoded();
        QVERIFY(m_pCamera->DecodeNext());
        QVERIFY(m_pCamera->GetPicturesDecoded() > uBefore);
        // Shown at once or after the interval since the last shown picture.
        QTest::qWait(int(view.ShowInterval()) + 30);
        QCoreApplication::processEvents();
    }

    // The renderer's output against the full picture scaled to its size (and turned).
    static Difference AgainstFull(VideoView& view, const QImage& full, int nRotate)
    {
        const QImage shown = Render(view)->PeekLastImage();
        QImage reference = full;
        if (nRotate != 0)
            reference = reference.transformed(QTransform().rotate(nRotate));
        reference = reference.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return Compare(shown, reference);
    }

private slots:
    void init()
    {
        m_pSettings.reset(new ScopedSettings);
        g_nRotateAngle = 0;
        g_bNetworkCamera = false;
    }
    void cleanup()
    {
        g_pDeviceMgr = nullptr;
        m_pDeviceMgr.reset();
        m_pSettings.reset();
        g_nRotateAngle = 0;
    }

    void shownPictureIsTheFullOneScaled_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<QSize>("shown");    // the render widget, on screen
        QTest::addColumn<QSize>("output");   // the output picture: the picture's own width shrunk to a multiple of 4
        QTest::newRow("720p in 640x400") << 1280 << 720 << QSize(640, 400) << 0 << QSize(640, 360) << QSize(640, 360);
        QTest::newRow("1000x562 in 333x211") << 1000 << 562 << QSize(333, 211) << 0 << QSize(333, 187) << QSize(332, 187);
        QTest::newRow("854x480 in 640x400") << 854 << 480 << QSize(640, 400) << 0 << QSize(640, 359) << QSize(640, 359);
        QTest::newRow("854x480 in 500x479") << 854 << 480 << QSize(500, 479) << 0 << QSize(500, 281) << QSize(500, 281);
        QTest::newRow("720p turned in 640x400") << 1280 << 720 << QSize(640, 400) << 90 << QSize(225, 400) << QSize(225, 400);
        QTest::newRow("1000x562 turned in 777x333") << 1000 << 562 << QSize(777, 333) << 270 << QSize(187, 333)
                                                   << QSize(187, 332);
        // A picture is never enlarged: its own size, no conversion.
        QTest::newRow("720p in 1600x1000") << 1280 << 720 << QSize(1600, 1000) << 0 << QSize(1280, 720)
                                          << QSize(1280, 720);
    }
    void shownPictureIsTheFullOneScaled()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, view);
        QFETCH(int, rotate);
        QFETCH(QSize, shown);
        QFETCH(QSize, output);
        const auto& units = StreamOf(width, height);
        QVERIFY2(!units.empty(), "libx264 is missing");
        AddCamera();
        VideoView videoView;
        videoView.resize(view);
        videoView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&videoView));
        for (int nTurns = 0; nTurns < rotate / 90; ++nTurns)
            videoView.OnOneControlHappend(10);
        QCOMPARE(videoView.RotateAngle(), rotate);

        for (int i = 0; i < int(units.size()); ++i)
        {
            FeedNext(videoView, units);
            // Every picture, the first one too, comes at the shown size.
            QCOMPARE(Render(videoView)->PeekLastImage().size(), output);
            QCOMPARE(videoView.GetViewWidget()->GetFittedSize(), shown);
            const Difference diff = AgainstFull(videoView, FullPicture(units, i + 1), rotate);
            QVERIFY2(diff.dMean < 4 && diff.dOver < 0.02, qPrintable(Describe(diff)));
        }
        const bool bScaled = output.width() * output.height() < width * height;
        QCOMPARE(videoView.IsScaledPictureShown(), bScaled);
    }

    // Thin lines in a picture shown 4 times smaller stay lines: what the
    // window shows is the picture filtered down as a whole, not sampled at a
    // few of its pixels (a 1 px line drawn with 2 x 2 taps comes out dotted).
    void thinLinesKeptWhenShownSmaller()
    {
        static std::vector<teststream::Unit> s_units;
        const int nWidth = 1280;
        const int nHeight = 720;
        if (s_units.empty())
        {
            teststream::Options options;
            options.nWidth = nWidth;
            options.nHeight = nHeight;
            options.nFrames = 2;
            options.nBitRate = 20000000;
            teststream::Encode(options, s_units, [&](std::vector<unsigned char>& bgra, int) {
                bgra.assign(size_t(nWidth) * nHeight * 4, 255);
                for (int y = 0; y < nHeight; ++y)
                    for (int x = 0; x < nWidth; ++x)
                        if (x % 5 == 0 || (x + y) % 9 == 0)
                            std::fill_n(bgra.begin() + (size_t(y) * nWidth + x) * 4, 3, 0);
            });
        }
        QVERIFY2(!s_units.empty(), "libx264 is missing");
        AddCamera();
        VideoView videoView;
        videoView.resize(320, 200);
        videoView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&videoView));
        FeedNext(videoView, s_units);
        FeedNext(videoView, s_units);
        VideoRenderWidget* pWidget = videoView.GetViewWidget()->GetRenderWidget();
        QCOMPARE(pWidget->size(), QSize(320, 180));
        const QImage shown = pWidget->grab().toImage();
        const QImage full = FullPicture(s_units, 2);
        // The picture filtered down as a whole (Qt's smooth scaling averages
        // every pixel when it shrinks).
        const QImage reference = full.scaled(pWidget->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const Difference diff = Compare(shown, reference);
        // The same picture drawn into the widget's size with the painter's
        // smooth transform, as a paint of the full picture would: the check
        // below tells the two apart.
        QImage sampled(pWidget->size(), QImage::Format_RGB32);
        {
            QPainter painter(&sampled);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pWidget->size())), full, QRectF(full.rect()));
        }
        const Difference sampledDiff = Compare(sampled, reference);
        QVERIFY2(diff.dMean < 8, qPrintable("shown: " + Describe(diff) + "; sampled: " + Describe(sampledDiff)));
        QVERIFY2(sampledDiff.dMean >= 8, qPrintable("sampled: " + Describe(sampledDiff)));
    }

    // Resized or full screen: the held picture is shown at the new size at
    // once (also when frozen, when no next one comes), never above its own.
    void resizeConvertsAgain_data()
    {
        QTest::addColumn<bool>("frozen");
        QTest::newRow("live") << false;
        QTest::newRow("frozen") << true;
    }
    void resizeConvertsAgain()
    {
        QFETCH(bool, frozen);
        const auto& units = StreamOf(1280, 720);
        QVERIFY2(!units.empty(), "libx264 is missing");
        AddCamera();
        VideoView videoView;
        videoView.resize(640, 400);
        videoView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&videoView));
        FeedNext(videoView, units);
        FeedNext(videoView, units);
        QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(640, 360));
        if (frozen)
            videoView.OnOneControlHappend(17);
        const QImage full = FullPicture(units, 2);

        for (const auto& sizes : {std::make_pair(QSize(961, 700), QSize(960, 540)),
                                  std::make_pair(QSize(401, 300), QSize(400, 225)),
                                  std::make_pair(QSize(1920, 1080), QSize(1280, 720))})
        {
            videoView.resize(sizes.first);
            QCoreApplication::processEvents();
            QCOMPARE(Render(videoView)->PeekLastImage().size(), sizes.second);
            const Difference diff = AgainstFull(videoView, full, 0);
            QVERIFY2(diff.dMean < 4 && diff.dOver < 0.02, qPrintable(Describe(diff)));
        }
        videoView.resize(500, 300);
        QCoreApplication::processEvents();
        if (!frozen)
        {
            FeedNext(videoView, units);
            QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(500, 281));
        }
        else
        {
            QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(500, 281));
        }
    }

    // What needs the full picture gets it at once, the held picture
    // converted again, and the next pictures come full; afterwards small again.
    void fullPictureWhereNeeded_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("pen tool") << "pen";
        QTest::newRow("mosaic") << "mosaic";
        QTest::newRow("photo") << "photo";
        if constexpr (kBuild.bCompareAndTitle)
        {
            QTest::newRow("comparison") << "compare";
            QTest::newRow("title") << "title";
        }
    }
    void fullPictureWhereNeeded()
    {
        QFETCH(QString, what);
        const auto& units = StreamOf(1280, 720);
        QVERIFY2(!units.empty(), "libx264 is missing");
        m_pSettings->Store()->setValue("Setting/SavePath", m_pSettings->Folder());
        m_pSettings->Store()->setValue("Setting/SaveResolution", 0);
        AddCamera();
        VideoView videoView;
        videoView.resize(640, 400);
        videoView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&videoView));
        FeedNext(videoView, units);
        QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(640, 360));

        auto act = [&] {
            if (what == "pen")
                videoView.OnRemarkOperationChanged(1);
            else if (what == "mosaic")
                videoView.OnOneControlHappend(18);
            else if (what == "photo")
                videoView.OnSetControlHappend(0);
            else if (what == "compare")
                videoView.OnOneControlHappend(12);
            else if (what == "title")
                videoView.OnOneControlHappend(13);
        };
        auto undo = [&] {
            if (what == "pen")
                videoView.OnRemarkOperationChanged(0);
            else if (what != "photo")
                act();
        };
        act();
        // The picture held, at its full size, without a new one.
        const QImage held = Render(videoView)->PeekLastImage();
        QCOMPARE(held.size(), QSize(1280, 720));
        if (what == "pen" || what == "photo")
            QVERIFY2(Compare(held, FullPicture(units, 1)).dMean < 1.0, qPrintable(Describe(Compare(held, FullPicture(units, 1)))));
        if (what == "photo")
        {
            const QStringList files = QDir(m_pSettings->Folder() + "/Screenshot").entryList({"*.jpg"});
            QCOMPARE(files.size(), 1);
            QCOMPARE(QImageReader(m_pSettings->Folder() + "/Screenshot/" + files.first()).size(), QSize(1920, 1080));
        }
        else
        {
            QVERIFY(videoView.NeedsFullPicture());
            FeedNext(videoView, units);
            QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(1280, 720));
            QVERIFY(!videoView.IsScaledPictureShown());
        }
        undo();
        QVERIFY(!videoView.NeedsFullPicture());
        FeedNext(videoView, units);
        FeedNext(videoView, units);
        QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(640, 360));
    }

    // Annotations live in the full picture's pixels: with the tool put away
    // they stay, and so does the full picture, until they are cleared.
    void annotationsKeepTheFullPicture()
    {
        const auto& units = StreamOf(1280, 720);
        QVERIFY2(!units.empty(), "libx264 is missing");
        AddCamera();
        VideoView videoView;
        videoView.resize(640, 400);
        videoView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&videoView));
        FeedNext(videoView, units);
        videoView.OnRemarkOperationChanged(1);
        VideoRenderWidget* pWidget = videoView.GetViewWidget()->GetRenderWidget();
        QTest::mousePress(pWidget, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QTest::mouseMove(pWidget, QPoint(200, 150));
        QTest::mouseRelease(pWidget, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
        QVERIFY(Render(videoView)->HasRemarks());
        videoView.OnRemarkOperationChanged(0);
        FeedNext(videoView, units);
        QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(1280, 720));
        QVERIFY(Render(videoView)->HasRemarks());
        videoView.OnRemarkOperationChanged(kRemarkClear);
        FeedNext(videoView, units);
        FeedNext(videoView, units);
        QCOMPARE(Render(videoView)->PeekLastImage().size(), QSize(640, 360));
    }
};

QTEST_MAIN(TestVideoViewScaling)
#include "tst_videoviewscaling.moc"
