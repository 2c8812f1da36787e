// The video view's photo and recording actions, on a real render widget,
// with a private microphone.

#include "BuildConfig.h"
#include "Globals.h"
#include "RecordTestSupport.h"
#include "Recorder/RecordingFile.h"
#include "Recorder/ShutterSound.h"
#include "Recorder/VideoEncoder.h"
#include "Settings.h"
#include "VideoRenderWidget.h"
#include "VideoViewRecorder.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QMessageBox>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <sys/resource.h>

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

QImage SolidFrame(int nWidth, int nHeight, QRgb uColor)
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    image.fill(uColor);
    return image;
}

// Blocks of random colours, new every call: a picture that compresses badly.
QImage NoiseFrame(int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_ARGB32);
    QPainter painter(&image);
    for (int y = 0; y < nHeight; y += 8)
        for (int x = 0; x < nWidth; x += 8)
            painter.fillRect(x, y, 8, 8, QColor::fromRgb(QRandomGenerator::global()->generate() | 0xFF000000u));
    return image;
}

// The average colour of every decoded picture of a recording, in order.
QVector<QRgb> DecodedColours(const QString& strFile)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", strFile, "-map", "0:v:0", "-fps_mode", "passthrough",
                            "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    QVector<QRgb> colours;
    for (int i = 0; i + 2 < bytes.size(); i += 3)
        colours << qRgb(uchar(bytes[i]), uchar(bytes[i + 1]), uchar(bytes[i + 2]));
    return colours;
}

// Keeps every core busy while it lives.
class CoreHogs
{
public:
    explicit CoreHogs(int nThreads)
    {
        for (int i = 0; i < nThreads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned int u = 0;
                while (m_bRunning.load(std::memory_order_relaxed))
                    u = u * 1664525u + 1013904223u;
            });
    }
    ~CoreHogs()
    {
        m_bRunning = false;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_bRunning{true};
    std::vector<std::thread> m_threads;
};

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
    void hiddenWindowRecordingIsLiveAndInStep_data();
    void hiddenWindowRecordingIsLiveAndInStep();
    void recordingStopsWhenTheFileCannotGrow_data();
    void recordingStopsWhenTheFileCannotGrow();
    void unfinishedRecordingIsMadeWholeAtStart();
    void unrepairableRecordingIsReportedOnce();
    void stopOnASlowDiskKeepsTheWindowPainting();
    void stopTellsWhenTheFileDidNotReachTheDisk();
    void recordingWithoutPictureStartsBlackAndSleeps();
    void steadyToneWithTheClockFastOrSlow_data();
    void steadyToneWithTheClockFastOrSlow();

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

void TestVideoViewRecorder::hiddenWindowRecordingIsLiveAndInStep_data()
{
    QTest::addColumn<bool>("bBusy");
    QTest::newRow("idle") << false;
    QTest::newRow("both cores busy") << true;
}

void TestVideoViewRecorder::hiddenWindowRecordingIsLiveAndInStep()
{
    QFETCH(bool, bBusy);
    // The highest frame rate of the build: the shortest picture interval.
    const int nFpsIndex = kWindowsBuild ? 2 : 3;
    const int nFrameRate = kWindowsBuild ? 30 : 25;
    Settings::Write(Settings::kGroupSetting, Settings::kKeyRecordResolution, 0);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyFps, nFpsIndex);
    Show(SolidFrame(640, 360, qRgb(128, 128, 128)));
    // Minimised or covered by the slides: the window is not painted.
    m_pView->hide();
    QCoreApplication::processEvents();

    // The camera shows another colour every half second.
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                            qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)};
    QElapsedTimer clock;
    QTimer camera;
    connect(&camera, &QTimer::timeout, [&] {
        m_pRenderWidget->SetImage(SolidFrame(640, 360, colours[(clock.elapsed() / 500) % 6]));
    });
    m_pRenderWidget->SetImage(SolidFrame(640, 360, colours[0]));
    std::unique_ptr<CoreHogs> pHogs(bBusy ? new CoreHogs(2) : nullptr);
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    clock.start();
    camera.start(30);
    QVERIFY(m_pRecorder->IsRecording());
    const QString strPath = m_pRecorder->RecordingPath();
    QTest::qWait(3000);
    const double dLasted = clock.elapsed() / 1000.0;
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    camera.stop();
    pHogs.reset();

    QString strError;
    const QJsonObject probe = RecordTest::Probe(strPath, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    // As long as the recording ran, to the picture interval, and the sound
    // as long as the video.
    const double dInterval = 1.0 / nFrameRate;
    const double dVideo = RecordTest::StreamEnd(probe, 1);
    const double dSound = RecordTest::StreamEnd(probe, 0);
    qInfo("recording %.3f s, video %.3f s, sound %.3f s", dLasted, dVideo, dSound);
    // (The recording's clock starts a moment before this test's, inside
    // the start; a busy machine stretches that moment.)
    QVERIFY2(dVideo >= dLasted - 0.01 && dVideo <= dLasted + dInterval + 0.03,
             qPrintable(QString("video %1 s, recording %2 s").arg(dVideo).arg(dLasted)));
    QVERIFY2(qAbs(dSound - dVideo) <= dInterval, qPrintable(QString("sound %1 s, video %2 s").arg(dSound).arg(dVideo)));

    // Live throughout: every picture shows the colour of its time (or the
    // one just before), and all of them come by.
    const QVector<QRgb> decoded = DecodedColours(strPath);
    const QJsonArray packets = RecordTest::Packets(probe, 1);
    QCOMPARE(decoded.size(), packets.size());
    QSet<int> seen;
    for (int i = 0; i < decoded.size(); ++i)
    {
        const double dTime = packets[i].toObject().value("dts_time").toString().toDouble();
        const int k = static_cast<int>(dTime / 0.5);
        int nFound = -1;
        for (int j = 0; j < 6; ++j)
            if (Near(decoded[i], colours[j]))
                nFound = j;
        QVERIFY2(nFound == k % 6 || nFound == (k + 5) % 6,
                 qPrintable(QString("picture %1 at %2 s: %3").arg(i).arg(dTime).arg(Hex(decoded[i]))));
        seen.insert(nFound);
    }
    QVERIFY2(seen.size() >= 6, qPrintable(QString("%1 colours").arg(seen.size())));
}

void TestVideoViewRecorder::recordingStopsWhenTheFileCannotGrow_data()
{
    QTest::addColumn<bool>("bLimit");
    QTest::addColumn<bool>("bMicrophone");
    QTest::addColumn<bool>("bBlocked");  // a file takes the removed folder's name
    QTest::newRow("file size limit") << true << true << false;
    QTest::newRow("save folder removed") << false << true << false;
    QTest::newRow("save folder removed, a file in its place") << false << true << true;
    // Pictures only: nothing from the other stream pushes them out early.
    if (kWindowsBuild)
        QTest::newRow("file size limit, no microphone") << true << false << false;
}

void TestVideoViewRecorder::recordingStopsWhenTheFileCannotGrow()
{
    QFETCH(bool, bLimit);
    QFETCH(bool, bMicrophone);
    QFETCH(bool, bBlocked);
    if (!bMicrophone)
        PulseMicrophone::UseNoServer();
    Settings::Write(Settings::kGroupSetting, Settings::kKeyRecordResolution, 0);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyFps, 0);
    bool bStoppedNotice = false;
    m_pRecorder->SetStoppedHandler([&] { bStoppedNotice = true; });
    Show(NoiseFrame(640, 360));
    QTimer camera;
    connect(&camera, &QTimer::timeout, [this] { m_pRenderWidget->SetImage(NoiseFrame(640, 360)); });

    MessageBoxWatcher watcher;
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(m_pRecorder->IsRecording());
    const QString strPath = m_pRecorder->RecordingPath();
    camera.start(50);

    // As with "ulimit -f" and SIGXFSZ ignored: writes past the limit fail
    // with EFBIG instead of killing the program.
    rlimit previous = {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const qint64 nLimit = QFileInfo(strPath).size() + 1200 * 1024;
    if (bLimit)
    {
        rlimit limit = previous;
        limit.rlim_cur = static_cast<rlim_t>(nLimit);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    else
    {
        QTest::qWait(1000);
        QVERIFY(QDir(m_pRoot->filePath("Record")).removeRecursively());
        if (bBlocked)
        {
            QFile blocker(m_pRoot->filePath("Record"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
    }
    QElapsedTimer waited;
    waited.start();
    while (m_pRecorder->IsRecording() && waited.elapsed() < 20000)
        QTest::qWait(20);
    const bool bStopped = !m_pRecorder->IsRecording();
    if (!bStopped)
        m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    camera.stop();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY2(bStopped, "the recording went on");

    // Stopped by itself, the user told, the record button off.
    QVERIFY(!g_bRecording);
    QVERIFY(bStoppedNotice);
    QCOMPARE(watcher.m_texts.size(), 1);
    QCOMPARE(watcher.m_titles.value(0), QString::fromUtf8("提示"));
    QCOMPARE(watcher.m_texts.value(0),
             QString::fromUtf8("录制文件无法继续写入（磁盘已满或保存文件夹已不存在），录制已停止。已录制的部分已保存。"));
    QCOMPARE(watcher.m_parents.value(0), m_pView.get());

    // What was recorded is there and plays (a removed file is saved again
    // in the background).
    const QString strRecordPath = strPath;
    if (!bLimit)
        RecordingFile::WaitForJobs();
    // Where its folder cannot be made again, the save folder above takes it.
    const QString strSaved = bBlocked ? m_pRoot->filePath(QFileInfo(strRecordPath).fileName()) : strRecordPath;
    QVERIFY(QFileInfo::exists(strSaved));
    if (bLimit)
        QVERIFY(QFileInfo(strPath).size() <= nLimit);
    QString strError;
    QVERIFY2(RecordTest::DecodesCleanly(strSaved, &strError), qPrintable(strError));
    const QJsonObject probe = RecordTest::Probe(strSaved, true, &strError);
    QVERIFY2(!probe.isEmpty(), qPrintable(strError));
    QVERIFY2(RecordTest::Packets(probe, 1).size() > 3, qPrintable(QString("%1 pictures, %2 bytes, %3").arg(RecordTest::Packets(probe, 1).size()).arg(QFileInfo(strSaved).size()).arg(QString::fromUtf8(QJsonDocument(probe.value("format").toObject()).toJson()))));
    if (bMicrophone)
        QVERIFY(RecordTest::Packets(probe, 0).size() > 3);
}

void TestVideoViewRecorder::unfinishedRecordingIsMadeWholeAtStart()
{
    // In the save folder: a recording the program never finished (no
    // trailer: as after a crash), a finished one, a file that is no AVI, and
    // the recording running now.
    const QString strFolder = m_pRoot->filePath("Record");
    QVERIFY(QDir().mkpath(strFolder));
    const QString strUnfinished = strFolder + "/20240101-101010.avi";
    {
        VideoEncoder encoder(strUnfinished.toUtf8().constData(), "avi", "9.0");
        AudioEncoderParams audio{48000, 2, 48000};
        VideoEncoderParams video{"main", 320, 240, 10, 2, 512};
        QVERIFY(encoder.InitAudioEncoder(audio, "libfdk_aac"));
        QVERIFY(encoder.InitVideoEncoder(video, "libx264"));
        QVERIFY(encoder.WriteHeader());
        const QImage picture = SplitFrame(320, 240).convertToFormat(QImage::Format_RGB32);
        std::vector<short> silence(1024 * 2, 0);
        for (int i = 0; i < 50; ++i)
        {
            encoder.EncodeVideo(picture.constBits(), 320, 240);
            for (int j = 0; j < 5; ++j)
                encoder.EncodeAudio(reinterpret_cast<const unsigned char*>(silence.data()), 4096);
        }
        // Destroyed without Close: packets on the disk, no index.
    }
    QVERIFY(RecordingFile::IsUnfinished(strUnfinished.toStdString()));
    const QString strFinished = RecordOnce(640, 360, 500);
    QVERIFY(!strFinished.isEmpty());
    QVERIFY(!RecordingFile::IsUnfinished(strFinished.toStdString()));
    const QDateTime finishedTime = QFileInfo(strFinished).lastModified();
    const QString strOther = strFolder + "/notes.avi";
    {
        QFile other(strOther);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not a recording at all");
    }
    Show(SolidFrame(640, 360, qRgb(0, 200, 0)));
    QTest::qWait(1100);  // a name of its own
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(m_pRecorder->IsRecording());
    const QString strRunning = m_pRecorder->RecordingPath();
    QTest::qWait(300);
    QVERIFY(RecordingFile::IsUnfinished(strRunning.toStdString()));

    // The program starts again (a second window here, while the first
    // one records).
    MessageBoxWatcher watcher;
    QStringList repaired;
    QStringList failed;
    bool bDone = false;
    VideoViewRecorder second(m_pView.get());
    second.SetRepairedHandler([&](const QStringList& r, const QStringList& f) {
        repaired = r;
        failed = f;
        bDone = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return bDone; }, 60000));
    QVERIFY(!second.IsRepairing());
    QCOMPARE(repaired, QStringList{"20240101-101010.avi"});
    QVERIFY(failed.isEmpty());
    QCOMPARE(watcher.m_titles, QStringList{QString::fromUtf8("提示")});
    QCOMPARE(watcher.m_texts.value(0),
             QString::fromUtf8("以下录制上次未正常结束，已修复：\n20240101-101010.avi"));
    QCOMPARE(watcher.m_parents.value(0), m_pView.get());

    // The unfinished one is whole: its length known, every picture there.
    QVERIFY(!RecordingFile::IsUnfinished(strUnfinished.toStdString()));
    const QJsonObject probe = RecordTest::Probe(strUnfinished, true);
    bool bOk = false;
    const double dDuration = probe.value("format").toObject().value("duration").toString().toDouble(&bOk);
    // (the sound, 250 buffers, runs a little longer than the 50 pictures)
    QVERIFY2(bOk && dDuration >= 5.0 && dDuration < 5.5, qPrintable(QString::number(dDuration)));
    QVERIFY(qAbs(RecordTest::StreamEnd(probe, 1) - 5.0) < 0.01);
    QCOMPARE(RecordTest::Packets(probe, 1).size(), 50);
    // The others are left as they were; the running recording goes on.
    QCOMPARE(QFileInfo(strFinished).lastModified(), finishedTime);
    QCOMPARE(QFile(strOther).size(), qint64(22));
    QVERIFY(m_pRecorder->IsRecording());
    QVERIFY(RecordingFile::IsUnfinished(strRunning.toStdString()));
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(!RecordingFile::IsUnfinished(strRunning.toStdString()));
    QString strError;
    QVERIFY2(RecordTest::DecodesCleanly(strRunning, &strError), qPrintable(strError));
}

void TestVideoViewRecorder::unrepairableRecordingIsReportedOnce()
{
    // A file in the save folder that looks like an unfinished recording but
    // holds nothing a repair can save: the user is told at the first start,
    // not at every start after; the file stays as it was. Once it changes
    // it is looked at again.
    const QString strFolder = m_pRoot->filePath("Record");
    QVERIFY(QDir().mkpath(strFolder));
    const QString strDamaged = strFolder + "/20240101-111111.avi";
    QByteArray bytes = QByteArray("RIFF\xff\xff\xff\xff" "AVI ", 12);
    uint32_t u = 11;
    for (int i = 0; i < 4000; ++i)
    {
        u = u * 1664525u + 1013904223u;
        bytes.append(static_cast<char>(u >> 24));
    }
    {
        QFile file(strDamaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QVERIFY(RecordingFile::IsUnfinished(strDamaged.toStdString()));

    auto start = [this](QStringList* pFailed, QStringList* pTexts) {
        MessageBoxWatcher watcher;
        bool bDone = false;
        VideoViewRecorder recorder(m_pView.get());
        recorder.SetRepairedHandler([&](const QStringList&, const QStringList& failed) {
            *pFailed = failed;
            bDone = true;
        });
        const bool bFinished = QTest::qWaitFor([&] { return bDone; }, 60000);
        QTest::qWait(50);
        *pTexts = watcher.m_texts;
        return bFinished;
    };
    QStringList failed;
    QStringList texts;
    QVERIFY(start(&failed, &texts));
    QCOMPARE(failed, QStringList{"20240101-111111.avi"});
    // (the watcher may see one box twice before it has gone)
    texts.removeDuplicates();
    QCOMPARE(texts.size(), 1);
    QVERIFY(texts[0].contains("20240101-111111.avi"));

    // The next starts: nothing to tell.
    for (int i = 0; i < 2; ++i)
    {
        QVERIFY(start(&failed, &texts));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(',')));
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join(',')));
    }
    QFile file(strDamaged);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    file.close();

    // Changed (more was written to it): looked at, and told, again.
    QVERIFY(file.open(QIODevice::Append));
    file.write("more");
    file.close();
    QVERIFY(start(&failed, &texts));
    QCOMPARE(failed, QStringList{"20240101-111111.avi"});
    texts.removeDuplicates();
    QCOMPARE(texts.size(), 1);
}

namespace
{
// A disk whose syncs take seconds (a slow USB stick).
std::atomic<int> g_nSlowSyncsDone{0};
int SlowSync(int nFile)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const int nResult = ::fdatasync(nFile);
    ++g_nSlowSyncsDone;
    return nResult;
}
} // namespace

void TestVideoViewRecorder::stopOnASlowDiskKeepsTheWindowPainting()
{
    // Stop syncs the file before the user is told it is saved; on a slow
    // disk that takes seconds, during which the window must not freeze.
    Show(SolidFrame(640, 360, qRgb(200, 60, 30)));
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(m_pRecorder->IsRecording());
    const QString strPath = m_pRecorder->RecordingPath();
    QTest::qWait(1500);
    g_nSlowSyncsDone = 0;
    RecordingFile::SetSyncFunction(&SlowSync);

    QElapsedTimer sinceTick;
    qint64 nLongestGap = 0;
    QTimer ticker;
    ticker.setInterval(20);
    connect(&ticker, &QTimer::timeout, [&] {
        nLongestGap = std::max(nLongestGap, sinceTick.restart());
    });
    sinceTick.start();
    ticker.start();
    QElapsedTimer stopping;
    stopping.start();
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    const qint64 nStopMs = stopping.elapsed();
    const int nSyncsAtReturn = g_nSlowSyncsDone;
    QTest::qWait(100);  // a tick after the stop measures the last pause too
    ticker.stop();
    RecordingFile::SetSyncFunction(nullptr);
    qInfo("stop took %lld ms, longest pause of the window %lld ms", static_cast<long long>(nStopMs),
          static_cast<long long>(nLongestGap));

    // Told (the call returns, the button turns off) only after the sync.
    QVERIFY(nSyncsAtReturn >= 1);
    QVERIFY(nStopMs >= 2900);
    QVERIFY(!m_pRecorder->IsRecording());
    QVERIFY(!g_bRecording);
    // Meanwhile the window went on (a generous bound on a busy machine; the
    // sync alone took 3 s).
    QVERIFY2(nLongestGap < 1500, qPrintable(QString("the window stood still for %1 ms").arg(nLongestGap)));
    QVERIFY(!RecordingFile::IsUnfinished(strPath.toStdString()));
    QString strErrors;
    QVERIFY2(RecordTest::DecodesCleanly(strPath, &strErrors), qPrintable(strErrors));
}

namespace
{
// A disk whose syncs fail (a stick pulled, a failing disk).
int FailingSync(int)
{
    errno = EIO;
    return -1;
}
} // namespace

void TestVideoViewRecorder::stopTellsWhenTheFileDidNotReachTheDisk()
{
    // The last sync at the stop fails: the user is told the recording may
    // be incomplete, not left to believe it is saved.
    Show(SolidFrame(640, 360, qRgb(30, 160, 30)));
    MessageBoxWatcher watcher;
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QVERIFY(m_pRecorder->IsRecording());
    QTest::qWait(1000);
    RecordingFile::SetSyncFunction(&FailingSync);
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    RecordingFile::SetSyncFunction(nullptr);
    QVERIFY(!m_pRecorder->IsRecording());
    QTRY_COMPARE(watcher.m_texts.size(), 1);
    QCOMPARE(watcher.m_texts.value(0), QString::fromUtf8("录制文件未能完整写入磁盘，可能不完整。"));
    QCOMPARE(watcher.m_parents.value(0), m_pView.get());

    // With the disk well, a stop says nothing.
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QTest::qWait(500);
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QTest::qWait(100);
    QCOMPARE(watcher.m_texts.size(), 1);
}

void TestVideoViewRecorder::recordingWithoutPictureStartsBlackAndSleeps()
{
    // No camera picture at all: the video is black from the start, in step
    // with the sound, and the recording thread sleeps between intervals.
    Settings::Write(Settings::kGroupSetting, Settings::kKeyRecordResolution, 0);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyFps, 0);
    m_pView->hide();
    VideoRenderWidget empty(nullptr);
    const clock_t tCpu0 = std::clock();
    QElapsedTimer timer;
    timer.start();
    m_pRecorder->StartOrStop(&empty, 640, 360);
    QVERIFY(m_pRecorder->IsRecording());
    const QString strPath = m_pRecorder->RecordingPath();
    QThread::msleep(3000);  // the GUI thread asleep too: only the recorder runs
    m_pRecorder->StartOrStop(&empty, 640, 360);
    const double dCpu = double(std::clock() - tCpu0) / CLOCKS_PER_SEC;
    const double dWall = timer.elapsed() / 1000.0;
    qInfo("%.2f s of processor time in %.2f s", dCpu, dWall);
    // A spinning loop burns a whole core (3 s here); the encoders' start and
    // the sound take a fraction of that.
    QVERIFY2(dCpu < 0.5 * dWall, qPrintable(QString("%1 s of processor time in %2 s").arg(dCpu).arg(dWall)));

    const QJsonObject probe = RecordTest::Probe(strPath, true);
    const QJsonArray pictures = RecordTest::Packets(probe, 1);
    QVERIFY(pictures.size() >= 1);
    QCOMPARE(pictures[0].toObject().value("pts_time").toString().toDouble(), 0.0);
    const double dVideo = RecordTest::StreamEnd(probe, 1);
    const double dSound = RecordTest::StreamEnd(probe, 0);
    QVERIFY2(dVideo > 2.8 && qAbs(dSound - dVideo) < 0.15, qPrintable(QString("video %1 s, sound %2 s").arg(dVideo).arg(dSound)));
    QVERIFY(Near(RecordTest::DecodePicture(strPath, 0).pixel(320, 180), qRgb(0, 0, 0), 20));
}

void TestVideoViewRecorder::steadyToneWithTheClockFastOrSlow_data()
{
    QTest::addColumn<QByteArray>("rate");
    QTest::newRow("clock 0.5 % fast") << QByteArray("1.005");
    QTest::newRow("clock 0.5 % slow") << QByteArray("0.995");
}

namespace
{
// The recorder's own account of the sound, from its log at the stop.
QStringList g_soundLog;
QtMessageHandler g_previousHandler = nullptr;
void KeepSoundLog(QtMsgType eType, const QMessageLogContext& context, const QString& strMessage)
{
    if (strMessage.startsWith("Recording sound:"))
        g_soundLog << strMessage;
    if (g_previousHandler)
        g_previousHandler(eType, context, strMessage);
}
} // namespace

void TestVideoViewRecorder::steadyToneWithTheClockFastOrSlow()
{
    // The test microphone's steady tone recorded for a minute while the
    // program's clock runs off the sound card's, as every real microphone's
    // does (by more here): sound as long as the video, nothing cut, no
    // silence put in, sound where it was captured.
    QFETCH(QByteArray, rate);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyRecordResolution, 0);
    Settings::Write(Settings::kGroupSetting, Settings::kKeyFps, 0);
    Show(SolidFrame(640, 360, qRgb(30, 60, 200)));
    g_soundLog.clear();
    g_previousHandler = qInstallMessageHandler(KeepSoundLog);
    // What the microphone hears, taken down beside the recording: gaps the
    // test's own sound server leaves in the tone (a busy machine) are there.
    const QString strHeard = m_pRoot->filePath("heard.raw");
    QVERIFY(m_microphone.StartListening(strHeard));
    qputenv("PAVILUX_RECORD_CLOCK_RATE", rate);
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    qunsetenv("PAVILUX_RECORD_CLOCK_RATE");
    QVERIFY(m_pRecorder->IsRecording());
    const QString strPath = m_pRecorder->RecordingPath();
    QTest::qWait(60000);
    m_pRecorder->StartOrStop(m_pRenderWidget, 640, 360);
    QTest::qWait(500);
    m_microphone.StopListening();
    qInstallMessageHandler(g_previousHandler);

    const QJsonObject probe = RecordTest::Probe(strPath, true);
    const double dVideo = RecordTest::StreamEnd(probe, 1);
    const double dSound = RecordTest::StreamEnd(probe, 0);
    qInfo("video %.3f s, sound %.3f s", dVideo, dSound);
    QVERIFY2(dVideo > 59.0 * rate.toDouble(), qPrintable(QString::number(dVideo)));
    QVERIFY2(qAbs(dSound - dVideo) <= 0.1, qPrintable(QString("sound %1 s, video %2 s").arg(dSound).arg(dVideo)));

    QCOMPARE(g_soundLog.size(), 1);
    const QRegularExpressionMatch match =
        QRegularExpression("ratio ([0-9.]+) at the end, ([0-9]+) ms of silence put in, ([0-9]+) ms left out, "
                           "largest offset ([0-9.]+) ms")
            .match(g_soundLog[0]);
    QVERIFY2(match.hasMatch(), qPrintable(g_soundLog[0]));
    // It learnt the rate (the microphone against this clock is 1 / rate).
    QVERIFY2(qAbs(match.captured(1).toDouble() - rate.toDouble()) < 0.002, qPrintable(g_soundLog[0]));
    QCOMPARE(match.captured(2).toInt(), 0);
    QCOMPARE(match.captured(3).toInt(), 0);
    QVERIFY2(match.captured(4).toDouble() <= 40, qPrintable(g_soundLog[0]));

    // And in the file: no hole of 20 ms, no click, but those the tone had
    // when the microphone heard it. On a busy machine the test's own sound
    // server leaves gaps in its tone; the listener beside the recording has
    // them too, at the same places (the recording's clock runs at rate).
    const QVector<short> samples = RecordTest::DecodeSound(strPath);
    const QVector<short> heard = RecordTest::ReadRawSound(strHeard);
    QVERIFY(heard.size() > samples.size() / 2);
    const int nClick = 200;
    const QVector<double> recordedFaults = RecordTest::ToneFaults(samples, 1.0, dSound - 0.5, 1000, nClick);
    const QVector<double> heardFaults = RecordTest::ToneFaults(heard, 0.0, heard.size() / 48000.0, 1000, nClick);
    double dOffset = 0;
    const QVector<double> unexplained =
        RecordTest::UnexplainedFaults(recordedFaults, heardFaults, rate.toDouble(), 0.03, &dOffset);
    qInfo("faults in the tone: %d recorded, %d heard, %d the recorder's own (load %s)", int(recordedFaults.size()),
          int(heardFaults.size()), int(unexplained.size()), qPrintable(QString::fromUtf8([] {
              QFile load("/proc/loadavg");
              return load.open(QIODevice::ReadOnly) ? load.readAll().left(14) : QByteArray("?");
          }())));
    QStringList where;
    for (double d : unexplained)
        where << QString::number(d, 'f', 2);
    QVERIFY2(unexplained.isEmpty(), qPrintable("holes or clicks at " + where.join(", ") + " s"));

    // The check sees a hole the recorder would make: 50 ms of silence put
    // into the recorded tone where it had none.
    QVector<short> holed = samples;
    double dHole = 20.0;
    while (dHole < dSound - 5 && std::any_of(recordedFaults.begin(), recordedFaults.end(),
                                             [dHole](double d) { return qAbs(d - dHole) < 1.0; }))
        dHole += 1.0;
    std::fill(holed.begin() + int(dHole * 48000), holed.begin() + int((dHole + 0.05) * 48000), short(0));
    QVERIFY(!RecordTest::UnexplainedFaults(RecordTest::ToneFaults(holed, 1.0, dSound - 0.5, 1000, nClick), heardFaults,
                                           rate.toDouble(), 0.03)
                 .isEmpty());
}

QTEST_MAIN(TestVideoViewRecorder)
#include "tst_videoviewrecorder.moc"
