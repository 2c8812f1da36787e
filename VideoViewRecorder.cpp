#include "VideoViewRecorder.h"

#include "BuildConfig.h"
#include "Globals.h"
#include "IVideoRender.h"
#include "Recorder/RecordingFile.h"
#include "Recorder/ShutterSound.h"
#include "Recorder/VideoWriter.h"
#include "Settings.h"
#include "VideoRenderWidget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>

#include <chrono>

namespace
{
constexpr int kSampleRate = 48000;
constexpr int kFallbackBitRate = 2048;  // kbit/s
const QSize kFallbackLimit(1280, 720);

// Recordings that could not be made whole, already reported: name, size and
// time of the last change, so that a file that changes is looked at again.
const char* const kKeyUnrepaired = "UnrepairedRecordings";

QString FileIdentity(const QString& strPath)
{
    const QFileInfo info(strPath);
    return QStringLiteral("%1|%2|%3")
        .arg(info.fileName())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

QString TimeName()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
}

// A stored index, or -1 when the value is no whole number.
int RawIndex(const char* pKey, int nDefault)
{
    bool bOk = false;
    const int nIndex = Settings::Read(Settings::kGroupSetting, pKey, nDefault).toInt(&bOk);
    return bOk ? nIndex : -1;
}

int BitRateOf(int nRecordIndex)
{
    return nRecordIndex == 0 ? 1024 : 3072;
}

// The recording size: the table's entry, else the camera's last frame when it
// is smaller than 720p, else 720p. H.264 in 4:2:0 takes even sizes only, and
// without any frame yet the 720p fallback applies.
QSize RecordSizeFor(int nRecordIndex, int nFrameWidth, int nFrameHeight, int* pBitRate)
{
    if (nRecordIndex >= 0 && nRecordIndex < Settings::RecordSizeCount())
    {
        *pBitRate = BitRateOf(nRecordIndex);
        return Settings::RecordSize(nRecordIndex);
    }
    *pBitRate = kFallbackBitRate;
    QSize size = kFallbackLimit;
    if (nFrameWidth < kFallbackLimit.width() || nFrameHeight < kFallbackLimit.height())
        size = QSize(nFrameWidth & ~1, nFrameHeight & ~1);
    if (size.width() < 2 || size.height() < 2)
        size = kFallbackLimit;
    return size;
}
} // namespace

VideoViewRecorder::VideoViewRecorder(QWidget* pView) : m_pView(pView), m_pNotifier(std::make_unique<QObject>())
{
    if constexpr (kBuild.bShutterSound)
        m_pShutterSound = SystemShutterSound();
    // A recording the program could not finish (a crash, a power cut) has no
    // index: made whole now, away from the GUI thread.
    const QString strFolder = Settings::SaveRoot() + QStringLiteral("/Record/");
    const QStringList known = Settings::Read(Settings::kGroupSetting, kKeyUnrepaired, QStringList()).toStringList();
    m_bRepairing = true;
    m_repairThread = std::thread(&VideoViewRecorder::RepairUnfinished, this, strFolder, known);
}

VideoViewRecorder::~VideoViewRecorder()
{
    if (m_pWriter && !m_bStopping)
        StopRecording(false);
    m_bRepairAbort = true;
    if (m_repairThread.joinable())
        m_repairThread.join();
    // A removed recording being saved again finishes first.
    RecordingFile::WaitForJobs();
}

void VideoViewRecorder::RepairUnfinished(const QString& strFolder, const QStringList& known)
{
    QStringList repaired;
    QStringList failed;
    QStringList unrepaired;
    const QStringList names = QDir(strFolder).entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name);
    for (const QString& strName : names)
    {
        if (m_bRepairAbort)
            break;
        const std::string strPath = QDir(strFolder).filePath(strName).toStdString();
        // One being recorded (by another window or program) is left alone.
        if (!RecordingFile::IsUnfinished(strPath) || RecordingFile::IsInUse(strPath))
            continue;
        // Reported before and unchanged since: left alone, not reported again.
        const QString strIdentity = FileIdentity(QDir(strFolder).filePath(strName));
        if (known.contains(strIdentity))
        {
            unrepaired << strIdentity;
            continue;
        }
        std::string strError;
        if (RecordingFile::Repair(strPath, &strError, &m_bRepairAbort))
        {
            qWarning() << "Unfinished recording made whole:" << strName;
            repaired << strName;
        }
        else if (!m_bRepairAbort)
        {
            qWarning() << "Unfinished recording could not be made whole:" << strName << strError.c_str();
            failed << strName;
            unrepaired << strIdentity;
        }
    }
    // Stopped early: what was known is kept for the files not looked at.
    if (m_bRepairAbort)
        for (const QString& strIdentity : known)
            if (!unrepaired.contains(strIdentity))
                unrepaired << strIdentity;
    QMetaObject::invokeMethod(
        m_pNotifier.get(), [this, repaired, failed, unrepaired] { OnRepairDone(repaired, failed, unrepaired); },
        Qt::QueuedConnection);
}

void VideoViewRecorder::OnRepairDone(const QStringList& repaired, const QStringList& failed,
                                     const QStringList& unrepaired)
{
    // Not while a recording is being finished (its wait paints the window):
    // the message comes when that is done.
    if (m_bStopping)
    {
        QTimer::singleShot(200, m_pNotifier.get(),
                           [this, repaired, failed, unrepaired] { OnRepairDone(repaired, failed, unrepaired); });
        return;
    }
    if (m_repairThread.joinable())
        m_repairThread.join();
    m_bRepairing = false;
    if (unrepaired != Settings::Read(Settings::kGroupSetting, kKeyUnrepaired, QStringList()).toStringList())
        Settings::Write(Settings::kGroupSetting, kKeyUnrepaired, unrepaired);
    if (!repaired.isEmpty())
        QMessageBox::information(
            m_pView, QCoreApplication::translate("VideoView", "提示"),
            QCoreApplication::translate("VideoView", "以下录制上次未正常结束，已修复：\n%1").arg(repaired.join('\n')),
            QMessageBox::Ok);
    if (!failed.isEmpty())
        QMessageBox::warning(
            m_pView, QCoreApplication::translate("VideoView", "提示"),
            QCoreApplication::translate("VideoView", "以下录制上次未正常结束，无法修复：\n%1").arg(failed.join('\n')),
            QMessageBox::Ok);
    if (m_fnRepaired)
        m_fnRepaired(repaired, failed);
}

bool VideoViewRecorder::IsRecording() const
{
    return m_pWriter != nullptr;
}

void VideoViewRecorder::TakePhoto(VideoRenderWidget* pRenderWidget)
{
    const QString strFolder = Settings::PhotoFolder();
    Settings::MakeSaveFolder(strFolder);  // a failure shows as no file
    const QString strPath = strFolder + TimeName() + QStringLiteral(".jpg");

    const int nIndex = RawIndex(Settings::kKeySaveResolution, 1);
    if (nIndex < 0 || nIndex >= Settings::PhotoSizeCount())
        return;
    const QSize size = Settings::PhotoSize(nIndex);
    if (pRenderWidget)
        pRenderWidget->SavePicture(strPath, size.width(), size.height());

    if (kBuild.bShutterSound && m_pShutterSound)
        m_pShutterSound->Play(QCoreApplication::applicationDirPath() + QStringLiteral("/Photo.wav"));
}

void VideoViewRecorder::StartOrStop(VideoRenderWidget* pRenderWidget, int nFrameWidth, int nFrameHeight)
{
    if (m_bStopping)
        return;
    if (!m_pWriter)
    {
        StartRecording(pRenderWidget, nFrameWidth, nFrameHeight);
        return;
    }
    const QString strPath = m_strRecordPath;
    if (!StopRecording())
    {
        qWarning() << "Recording not completely on the disk:" << strPath;
        QMessageBox::warning(m_pView, QCoreApplication::translate("VideoView", "提示"),
                             QCoreApplication::translate("VideoView", "录制文件未能完整写入磁盘，可能不完整。"),
                             QMessageBox::Ok);
    }
}

void VideoViewRecorder::StartRecording(VideoRenderWidget* pRenderWidget, int nFrameWidth, int nFrameHeight)
{
    const QString strFolder = Settings::RecordFolder();
    if (!Settings::MakeSaveFolder(strFolder))
    {
        QMessageBox::warning(m_pView, QCoreApplication::translate("VideoView", "提示"),
                             QCoreApplication::translate("VideoView", "创建录制文件件夹失败"), QMessageBox::Ok);
        return;
    }
    const QString strPath = strFolder + TimeName() + QStringLiteral(".avi");

    int nBitRate = 0;
    const QSize size = RecordSizeFor(RawIndex(Settings::kKeyRecordResolution, 1), nFrameWidth, nFrameHeight, &nBitRate);
    const int nFrameRate = Settings::FramesPerSecond();

    auto pWriter = std::make_unique<VideoWriter>();
    if (!pWriter->Start(strPath.toUtf8().constData(), size.width(), size.height(), nFrameRate, nBitRate, kSampleRate))
    {
        // Nothing is fed to a writer that did not start; the record button
        // simply stays off.
        qWarning() << "Recording not started:" << strPath;
        return;
    }
    m_pWriter = std::move(pWriter);
    m_nRecordWidth = size.width();
    m_nRecordHeight = size.height();
    m_nFrameInterval = 1000 / nFrameRate;
    m_strRecordPath = strPath;

    IVideoRender* pRender = pRenderWidget ? pRenderWidget->GetVideoRender() : nullptr;
    m_bRunning = true;
    m_pThread = std::make_unique<std::thread>(&VideoViewRecorder::RecordLoop, this, pRender);
    g_bRecording = true;
}

bool VideoViewRecorder::StopRecording(bool bKeepPainting)
{
    if (m_bStopping)
        return false;
    // The recording ends at the press, however long the rest takes.
    if (m_pWriter)
        m_pWriter->MarkEnd();
    // The thread goes first, so that no picture reaches a closing writer.
    if (m_pThread)
    {
        {
            std::lock_guard<std::mutex> lock(m_wakeMutex);
            m_bRunning = false;
        }
        m_wake.notify_all();
        m_pThread->join();
        m_pThread.reset();
    }
    if (m_pWriter && !(bKeepPainting && QCoreApplication::instance()))
    {
        m_pWriter->Stop();
    }
    else if (m_pWriter)
    {
        // The user is told (the button turns off) only once the file is
        // finished and on the disk, which a slow disk makes take seconds:
        // the window goes on painting meanwhile, it does not freeze.
        m_bStopping = true;
        QEventLoop wait;
        std::atomic<bool> bDone{false};
        std::thread stopper([this, &wait, &bDone] {
            m_pWriter->Stop();
            bDone = true;
            QMetaObject::invokeMethod(&wait, "quit", Qt::QueuedConnection);
        });
        if (!bDone)
            wait.exec(QEventLoop::ExcludeUserInputEvents);
        stopper.join();
        m_bStopping = false;
    }
    const bool bSaved = m_pWriter && m_pWriter->IsSaved();
    m_pWriter.reset();
    m_strRecordPath.clear();
    g_bRecording = false;
    return bSaved;
}

void VideoViewRecorder::RecordLoop(IVideoRender* pRender)
{
    using Clock = std::chrono::steady_clock;  // immune to wall-clock jumps
    // The writer's clock stamps each picture; this loop only wakes when the
    // next one is due. A picture handed over twice (the same pointer: no new
    // one was composed) is repeated without converting it again.
    const QImage* pPrevious = nullptr;
    while (m_bRunning)
    {
        if (m_pWriter->HasFailed())
        {
            // Stopping joins this thread, so the GUI thread does it.
            QMetaObject::invokeMethod(m_pNotifier.get(), [this] { OnWriteFailed(); }, Qt::QueuedConnection);
            return;
        }
        const Clock::time_point t0 = Clock::now();
        const QImage* pImage = pRender ? pRender->GetLastImage() : nullptr;
        // No picture at all yet: the video starts black, in step with the
        // sound, and the camera's first picture follows at its own time.
        if ((!pImage || pImage->isNull()) && !m_pWriter->HasPicture())
            m_pWriter->AddBlackFrame();
        if (pImage && !pImage->isNull())
        {
            if (pImage == pPrevious)
            {
                m_pWriter->RepeatVideoFrame();
            }
            else
            {
                const QImage::Format eFormat = pImage->format();
                const bool bDirect = (eFormat == QImage::Format_RGB32 || eFormat == QImage::Format_ARGB32
                                      || eFormat == QImage::Format_ARGB32_Premultiplied)
                                     && pImage->bytesPerLine() == pImage->width() * 4;
                if (bDirect)
                {
                    m_pWriter->AddVideoFrame(pImage->constBits(), pImage->width(), pImage->height());
                }
                else
                {
                    const QImage image = pImage->convertToFormat(QImage::Format_RGB32);
                    m_pWriter->AddVideoFrame(image.constBits(), image.width(), image.height());
                }
                pPrevious = pImage;
            }
        }
        if constexpr (kBuild.bTraceUi)
            qDebug() << "Frame time = "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        // Late (both cores busy): the next picture is the one due now, the
        // missed intervals repeat the last one.
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        m_wake.wait_until(lock, m_pWriter->NextPictureDue(), [this] { return !m_bRunning; });
    }
}

void VideoViewRecorder::OnWriteFailed()
{
    if (!m_pWriter || m_bStopping)
        return;
    const QString strPath = m_strRecordPath;
    const bool bSaved = StopRecording();
    qWarning() << "Recording stopped, the file takes no more data:" << strPath << (bSaved ? "saved" : "not all saved");
    // Saved: the trailer went in and everything reached the disk. Otherwise
    // (a failing disk, a file cut by a failed write, a removed file being
    // copied back) the user is not told it is saved.
    QMessageBox::warning(
        m_pView, QCoreApplication::translate("VideoView", "提示"),
        bSaved ? QCoreApplication::translate(
                     "VideoView", "录制文件无法继续写入（磁盘已满或保存文件夹已不存在），录制已停止。已录制的部分已保存。")
               : QCoreApplication::translate("VideoView", "录制文件无法继续写入（磁盘已满、磁盘出错或保存文件夹已不存在），"
                                                          "录制已停止。已录制的部分未能完整保存。"),
        QMessageBox::Ok);
    if (m_fnStopped)
        m_fnStopped();
}
