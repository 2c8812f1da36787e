// The video view's photo and recording actions, on a real render widget,
// with a private microphone.

#include "BuildConfig.h"
#include "Globals.h"
#include "RecordTestSupport.h"
#include "Recorder/ShutterSound.h"
#include "Settings.h"
#include "VideoRenderWidget.h"
#include "VideoViewRecorder.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace
{
class FakeShutterSound : public IShutterSound
{
public:
    bool Play(const QString& strFile) override
    {
        m_files << strFile;
        return true;
    }
    QStringList m_files;
};

// Left half red, right half blue: shows stretching, bars and rotation.
QImage SplitFrame(int nWidth, int nHeight, QRgb uLeft = qRgb(255, 0, 0), QRgb uRight = qRgb(0, 0, 255))
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.setPixel(x, y, x < nWidth / 2 ? uLeft : uRight);
    return image;
}

bool Near(QRgb uColor, QRgb uWanted, int nTolerance = 48)
{
    return qAbs(qRed(uColor) - qRed(uWanted)) <= nTolerance && qAbs(qGreen(uColor) - qGreen(uWanted)) <= nTolerance
           && qAbs(qBlue(uColor) - qBlue(uWanted)) <= nTolerance;
}

QString Hex(QRgb uColor)
{
    return QString::number(uColor & 0xffffff, 16);
}

// Watches for message boxes while an action runs, writes down what they say
// and answers them, so a modal box never blocks the test.
class MessageBoxWatcher : public QObject
{
public:
    MessageBoxWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!pBox)
                return;
            m_titles << pBox->windowTitle();
            m_texts << pBox->text();
            m_parents << pBox->parentWidget();
            m_icons << pBox->icon();
            m_nButtons = pBox->buttons().size();
            pBox->done(QMessageBox::Ok);
        });
        m_timer.start(10);
    }
    QStringList m_titles;
    QStringList m_texts;
    QList<QWidget*> m_parents;
    QList<QMessageBox::Icon> m_icons;
    int m_nButtons = 0;

private:
    QTimer m_timer;
};
} // namespace

class TestVideoViewRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void photoIsStretchedToEachSize_data();
    void photoIsStretchedToEachSize();
    void photoIndexOutsideTheTable_data();
    void photoIndexOutsideTheTable();
    void twoPhotosInOneSecondLeaveTheSecond();
    void photoWithoutPictureWritesNothing();
    void missingParentFolder();

    void recordingSizeAndFrameRate_data();
    void recordingSizeAndFrameRate();
    void recordingHoldsTheRenderedPictures();
    void pressingRecordTwiceQuicklyLeavesAPlayableFile();
    void writerThatCannotStart();
    void noMicrophone();
    void destructionStopsTheRecording();

private:
    void Show(const QImage& frame);
    QStringList Files(const char* pFolder) const;
    QString RecordOnce(int nFrameWidth, int nFrameHeight, int nMilliseconds);

    PulseMicrophone m_microphone;
    std::unique_ptr<QTemporaryDir> m_pRoot;
    std::unique_ptr<QSettings> m_pSettings;
    std::unique_ptr<QWidget> m_pView;
    VideoRenderWidget* m_pRenderWidget = nullptr;
    std::unique_ptr<VideoViewRecorder> m_pRecorder;
    FakeShutterSound m_sound;
};

void TestVideoViewRecorder::initTestCase()
{
    QString strError;
    QVERIFY2(m_microphone.Start(&strError), qPrintable("no test microphone: " + strError));
}

void TestVideoViewRecorder::cleanupTestCase()
{
    m_microphone.Stop();
}

void TestVideoViewRecorder::init()
{
    m_microphone.Use();
    m_pRoot = std::make_unique<QTemporaryDir>();
    m_pSettings = std::make_unique<QSettings>(m_pRoot->filePath("config.ini"), QSettings::IniFormat);
    g_pSettings = m_pSettings.get();
    Settings::Write(Settings::kGroupSetting, Settings::kKeySavePath, m_pRoot->path());
    g_bRecording = false;

    m_pView = std::make_unique<QWidget>();
    m_pView->resize(640, 360);
    m_pRenderWidget = new VideoRenderWidget(m_pView.get());
    m_pRenderWidget->resize(640, 360);
    m_pView->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pView.get()));
    m_pRecorder = std::make_unique<VideoViewRecorder>(m_pView.get());
    m_sound.m_files.clear();
    m_pRecorder->SetShutterSound(&m_sound);
}

void TestVideoViewRecorder::cleanup()
{
    m_pRecorder.reset();
    m_pView.reset();
    g_pSettings = nullptr;
    m_pSettings.reset();
    m_pRoot.reset();
}

void TestVideoViewRecorder::Show(const QImage& frame)
{
    m_pRenderWidget->SetImage(frame);
    m_pRenderWidget->repaint();
}

QStringList TestVideoViewRecorder::Files(const char* pFolder) const
{
    return QDir(m_pRoot->filePath(pFolder)).entryList(QDir::Files, QDir::Name);
}

QString TestVideoViewRecorder::RecordOnce(int nFrameWidth, int nFrameHeight, int nMilliseconds)
{
    m_pRecorder->StartOrStop(m_pRenderWidget, nFrameWidth, nFrameHeight);
    if (!m_pRecorder->IsRecording())
        return {};
    const QString strPath = m_pRecorder->RecordingPath();
    QTest::qWait(nMilliseconds);
    m_pRecorder->StartOrStop(m_pRenderWidget, nFrameWidth, nFrameHeight);
    return strPath;
}

void TestVideoViewRecorder::photoIsStretchedToEachSize_data()
{
    QTest::addColumn<int>("nIndex");
    QTest::addColumn<QSize>("size");
    QTest::newRow("0: 1920 x 1080") << 0 << QSize(1920, 1080);
    QTest::newRow("1: 1600 x 1200") << 1 << QSize(1600, 1200);
    QTest::newRow("2: 2592 x 1544") << 2 << QSize(2592, 1544);
    if (kWindowsBuild)
        QTest::newRow("3: 3264 x 2440") << 3 << QSize(3264, 2440);
}

void TestVideoViewRecorder::photoIsStretchedToEachSize()
{
    QFETCH(int, nIndex);
    QFETCH(QSize, size);
    Settings::Write(Settings::kGroupSetting, Settings::kKeySaveResolution, nIndex);
    Show(SplitFrame(1280, 720));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    m_pRecorder->TakePhoto(m_pRenderWidget);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList files = Files("Screenshot");
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression("^\\d{8}-\\d{6}\\.jpg$").match(files[0]).hasMatch(), qPrintable(files[0]));
    const QDateTime named = QDateTime::fromString(files[0].left(15), "yyyyMMdd-hhmmss");
    QVERIFY(named >= before.addMSecs(-before.time().msec()) && named <= after);

    const QImage photo(m_pRoot->filePath("Screenshot/" + files[0]));
    QCOMPARE(photo.size(), size);
    // Stretched: red reaches the left corners, blue the right ones, the split
    // is in the middle; no bars anywhere.
    const int w = size.width();
    const int h = size.height();
    for (const QPoint& pt : {QPoint(3, 3), QPoint(3, h - 4), QPoint(w / 2 - 20, h / 2)})
        QVERIFY2(Near(photo.pixel(pt), qRgb(255, 0, 0)), qPrintable(Hex(photo.pixel(pt))));
    for (const QPoint& pt : {QPoint(w - 4, 3), QPoint(w - 4, h - 4), QPoint(w / 2 + 20, h / 2)})
        QVERIFY2(Near(photo.pixel(pt), qRgb(0, 0, 255)), qPrintable(Hex(photo.pixel(pt))));

    // The Windows build's shutter sound, beside the executable.
    if (kWindowsBuild)
        QCOMPARE(m_sound.m_files, QStringList{QCoreApplication::applicationDirPath() + "/Photo.wav"});
    else
        QVERIFY(m_sound.m_files.isEmpty());
}

void TestVideoViewRecorder::photoIndexOutsideTheTable_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("past the table") << QVariant(Settings::PhotoSizeCount());
    QTest::newRow("negative") << QVariant(-1);
    QTest::newRow("not a number") << QVariant("large");
}

void TestVideoViewRecorder::photoIndexOutsideTheTable()
{
    QFETCH(QVariant, value);
    Settings::Write(Settings::kGroupSetting, Settings::kKeySaveResolution, value);
    Show(SplitFrame(1280, 720));
    m_pRecorder->TakePhoto(m_pRenderWidget);
    QVERIFY(Files("Screenshot").isEmpty());
    QVERIFY(m_sound.m_files.isEmpty());
}

void TestVideoViewRecorder::twoPhotosInOneSecondLeaveTheSecond()
{
    Settings::Write(Settings::kGroupSetting, Settings::kKeySaveResolution, 0);
    // Both photos must fall into one second; a slow machine may cross into
    // the next one, then the pair is taken again.
    bool bSameSecond = false;
    for (int nTry = 0; nTry < 5 && !bSameSecond; ++nTry)
    {
        QDir(m_pRoot->filePath("Screenshot")).removeRecursively();
        while (QTime::currentTime().msec() > 200)
            QTest::qWait(10);
        const QString strBefore = QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
        Show(SplitFrame(640, 360, qRgb(255, 0, 0), qRgb(255, 0, 0)));
        m_pRecorder->TakePhoto(m_pRenderWidget);
        Show(SplitFrame(640, 360, qRgb(0, 255, 0), qRgb(0, 255, 0)));
        m_pRecorder->TakePhoto(m_pRenderWidget);
        bSameSecond = QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss") == strBefore;
    }
    QVERIFY(bSameSecond);
    const QStringList files = Files("Screenshot");
    QCOMPARE(files.size(), 1);
    const QImage photo(m_pRoot->filePath("Screenshot/" + files[0]));
    QVERIFY2(Near(photo.pixel(960, 540), qRgb(0, 255, 0)), qPrintable(Hex(photo.pixel(960, 540))));
}

void TestVideoViewRecorder::photoWithoutPictureWritesNothing()
{
    // Nothing painted yet: no file, but the shutter still sounds (Windows).
    m_pRecorder->TakePhoto(m_pRenderWidget);
    QVERIFY(Files("Screenshot").isEmpty());
    QCOMPARE(m_sound.m_files.size(), kWindowsBuild ? 1 : 0);
}

void TestVideoViewRecorder::missingParentFolder()
{
    const QString strRoot = m_pRoot->filePath("missing/root");
    Settings::Write(Settings::kGroupSetting, Settings::kKeySavePath, strRoot);
    Show(SplitFrame(1280, 720));

    // The photo fails silently.
    {
        MessageBoxWatcher watcher;
        m_pRecorder->TakePhoto(m_pRenderWidget);
        QTest::qWait(50);
        QVERIFY(watcher.m_texts.isEmpty());
    }
    QVERIFY(!QFileInfo::exists(m_pRoot->filePath("missing")));

    // The recording shows the folder warning and does not start.
    MessageBoxWatcher watcher;
    m_pRecorder->StartOrStop(m_pRenderWidget, 1280, 720);
    QCOMPARE(watcher.m_texts, QStringList{QString::fromUtf8("创建录制文件件夹失败")});
    QCOMPARE(watcher.m_titles, QStringList{QString::fromUtf8("提示")});
    QCOMPARE(watcher.m_parents.value(0), m_pView.get());
    QCOMPARE(watcher.m_icons.value(0), QMessageBox::Warning);
    QCOMPARE(watcher.m_nButtons, 1);
    QVERIFY(!m_pRecorder->IsRecording());
    QVERIFY(!g_bRecording);
    QVERIFY(!QFileInfo::exists(m_pRoot->filePath("missing")));
}

void TestVideoViewRecorder::recordingSizeAndFrameRate_data()
{
    QTest::addColumn<int>("nRecordIndex");
    QTest::addColumn<int>("nFpsIndex");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<int>("nFrameRate");
    const bool bWin = kWindowsBuild;
    QTest::newRow("720p, fps 0") << 0 << 0 << QSize(1920, 1080) << QSize(1280, 720) << 10;
    QTest::newRow("1080p, fps 1") << 1 << 1 << QSize(640, 480) << QSize(1920, 1080) << (bWin ? 20 : 16);
    QTest::newRow("small camera, default fps") << 2 << 2 << QSize(800, 600) << QSize(800, 600) << (bWin ? 30 : 20);
    QTest::newRow("large camera") << 7 << 0 << QSize(2592, 1944) << QSize(1280, 720) << 10;
    QTest::newRow("wide but low camera") << -1 << 0 << QSize(1920, 600) << QSize(1920, 600) << 10;
    QTest::newRow("odd camera size") << 2 << 0 << QSize(641, 479) << QSize(640, 478) << 10;
    QTest::newRow("no camera frame yet") << 2 << 0 << QSize(0, 0) << QSize(1280, 720) << 10;
    if (!bWin)
        QTest::newRow("25 fps") << 0 << 3 << QSize(640, 480) << QSize(1280, 720) << 25;
}

void TestVideoViewRecorder::recordingSizeAndFrameRate()
{
    QFETCH(int, nRecordIndex);
    QFETCH(int, nFpsIndex);
    QFETCH(QSize, frame);
    QFETCH(QSize, wanted);
    QFETCH(int, nFrameRate);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyRecordResolution, nRecordIndex);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyFps, nFpsIndex);
    Show(SplitFrame(640, 360));
    const QString strPath = RecordOnce(frame.width(), frame.height(), 200);
    QVERIFY(!strPath.isEmpty());
    QString strError;
    const QJsonObject probe = RecordTest::Probe(strPath, false, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    const QJsonObject video = RecordTest::Streams(probe).at(1).toObject();
    QCOMPARE(QSize(video.value("width").toInt(), video.value("height").toInt()), wanted);
    QCOMPARE(video.value("r_frame_rate").toString(), QString("%1/1").arg(nFrameRate));
}

void TestVideoViewRecorder::recordingHoldsTheRenderedPictures()
{
    Settings::Write(Settings::kGroupSetting, Settings::kKeyRecordResolution, 0);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyFps, 0);  // 10 fps
    Show(SplitFrame(640, 360));
    QElapsedTimer lasted;
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    lasted.start();
    QVERIFY(m_pRecorder->IsRecording());
    QVERIFY(g_bRecording);
    const QString strPath = m_pRecorder->RecordingPath();
    QVERIFY2(QRegularExpression("/Record/\\d{8}-\\d{6}\\.avi$").match(strPath).hasMatch(), qPrintable(strPath));
    QVERIFY(strPath.startsWith(m_pRoot->path()));

    // A photo while recording works and leaves the recording alone.
    m_pRecorder->TakePhoto(m_pRenderWidget);
    QCOMPARE(Files("Screenshot").size(), 1);

    QTest::qWait(1000);
    // Then rotated by 90 degrees: the recording gets the rotated output,
    // scaled to the recording size.
    m_pRenderWidget->SetRotate(90);
    Show(SplitFrame(640, 360));
    QTest::qWait(1000);
    const double dLasted = lasted.elapsed() / 1000.0;
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(!m_pRecorder->IsRecording());
    QVERIFY(!g_bRecording);

    QString strError;
    const QJsonObject probe = RecordTest::Probe(strPath, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    // Paced at 10 pictures a second: never more, and not far fewer.
    const int nPictures = RecordTest::Packets(probe, 1).size();
    QVERIFY2(nPictures <= dLasted * 10 + 2 && nPictures >= dLasted * 10 * 0.6,
             qPrintable(QString("%1 pictures in %2 s").arg(nPictures).arg(dLasted)));
    QVERIFY(RecordTest::Packets(probe, 0).size() > 0);
    QVERIFY(RecordTest::MeanVolume(strPath) > -40);

    const QImage first = RecordTest::DecodePicture(strPath, 2);
    QCOMPARE(first.size(), QSize(1280, 720));
    QVERIFY2(Near(first.pixel(100, 360), qRgb(255, 0, 0)), qPrintable(Hex(first.pixel(100, 360))));
    QVERIFY2(Near(first.pixel(1180, 360), qRgb(0, 0, 255)), qPrintable(Hex(first.pixel(1180, 360))));
    const QImage last = RecordTest::DecodePicture(strPath, nPictures - 2);
    QCOMPARE(last.size(), QSize(1280, 720));
    // Rotated: the halves lie above each other now.
    const QRgb uTop = last.pixel(640, 100);
    const QRgb uBottom = last.pixel(640, 620);
    QVERIFY2((Near(uTop, qRgb(255, 0, 0)) && Near(uBottom, qRgb(0, 0, 255)))
                 || (Near(uTop, qRgb(0, 0, 255)) && Near(uBottom, qRgb(255, 0, 0))),
             qPrintable(Hex(uTop) + " " + Hex(uBottom)));
    QVERIFY(Near(last.pixel(100, 100), uTop) && Near(last.pixel(1180, 100), uTop));
}

void TestVideoViewRecorder::pressingRecordTwiceQuicklyLeavesAPlayableFile()
{
    // The second press finalises the file: delayed pictures flushed, trailer written.
    Show(SplitFrame(640, 360));
    const QString strPath = RecordOnce(640, 360, 300);
    QVERIFY(!strPath.isEmpty());
    QVERIFY(!g_bRecording);
    QString strError;
    QVERIFY2(RecordTest::DecodesCleanly(strPath, &strError), qPrintable(strError));
    const QJsonArray streams = RecordTest::Streams(RecordTest::Probe(strPath));
    QCOMPARE(streams.size(), 2);
    QCOMPARE(streams[0].toObject().value("codec_name").toString(), QString("aac"));
    QCOMPARE(streams[1].toObject().value("codec_name").toString(), QString("h264"));
    QVERIFY(RecordTest::Packets(RecordTest::Probe(strPath, true), 1).size() > 0);
}

void TestVideoViewRecorder::writerThatCannotStart()
{
    // Folders in the way of the next few seconds' file names: the writer
    // cannot create its file.
    QDir record(m_pRoot->filePath("Record"));
    QVERIFY(record.mkpath("."));
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 5; ++i)
        QVERIFY(record.mkdir(now.addSecs(i).toString("yyyyMMdd-hhmmss") + ".avi"));
    Show(SplitFrame(640, 360));

    // No recording thread, the button stays off, and no message: the
    // folder warning is the only message this program shows.
    MessageBoxWatcher watcher;
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QTest::qWait(50);
    QVERIFY(watcher.m_texts.isEmpty());
    QVERIFY(!m_pRecorder->IsRecording());
    QVERIFY(!g_bRecording);
    QVERIFY(record.entryList(QDir::Files).isEmpty());
    // The next press tries again instead of "stopping".
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(!m_pRecorder->IsRecording());
}

void TestVideoViewRecorder::noMicrophone()
{
    PulseMicrophone::UseNoServer();
    Show(SplitFrame(640, 360));
    MessageBoxWatcher watcher;
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(watcher.m_texts.isEmpty());
    if (!kWindowsBuild)
    {
        QVERIFY(!m_pRecorder->IsRecording());
        QVERIFY(!g_bRecording);
        QVERIFY(Files("Record").isEmpty());
        return;
    }
    QVERIFY(m_pRecorder->IsRecording());
    const QString strPath = m_pRecorder->RecordingPath();
    QTest::qWait(500);
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    const QJsonObject probe = RecordTest::Probe(strPath, true);
    QCOMPARE(RecordTest::Streams(probe).size(), 2);
    QCOMPARE(RecordTest::Packets(probe, 0).size(), 0);
    QVERIFY(RecordTest::Packets(probe, 1).size() > 0);
}

void TestVideoViewRecorder::destructionStopsTheRecording()
{
    Show(SplitFrame(640, 360));
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(m_pRecorder->IsRecording());
    const QString strPath = m_pRecorder->RecordingPath();
    QTest::qWait(500);
    m_pRecorder.reset();
    QVERIFY(!g_bRecording);
    QString strError;
    QVERIFY2(RecordTest::DecodesCleanly(strPath, &strError), qPrintable(strError));
    QVERIFY(RecordTest::Packets(RecordTest::Probe(strPath, true), 1).size() > 0);
}

QTEST_MAIN(TestVideoViewRecorder)
#include "tst_videoviewrecorder.moc"
