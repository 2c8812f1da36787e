#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;
class QWidget;
class IVideoRender;
class VideoRenderWidget;
class VideoWriter;
class IShutterSound;

// The photo and recording actions of the video view. Both take the
// renderer's output picture, so they hold what the user sees: annotations,
// rotation and effects included. Everything here runs on the GUI thread
// except the recording loop.
class VideoViewRecorder
{
public:
    // pView: parent of the message boxes. Recordings left unfinished in the
    // save folder (the program ended during a recording) are looked for and
    // made whole in the background; the user is told.
    explicit VideoViewRecorder(QWidget* pView);
    ~VideoViewRecorder();                        // a running recording is stopped: thread joined, then writer stopped

    VideoViewRecorder(const VideoViewRecorder&) = delete;
    VideoViewRecorder& operator=(const VideoViewRecorder&) = delete;

    // Setting code 0.
    void TakePhoto(VideoRenderWidget* pRenderWidget);
    // Setting code 1: starts a recording if none runs, else stops it. The last camera frame size is used
    // for the recording size fallback.
    void StartOrStop(VideoRenderWidget* pRenderWidget, int nFrameWidth, int nFrameHeight);
    bool IsRecording() const;

    // The shutter sound player (Windows build); not owned. Null plays nothing.
    // Defaults to the system player; tests put a double here.
    void SetShutterSound(IShutterSound* pSound) { m_pShutterSound = pSound; }

    // File of the running recording, empty when idle.
    QString RecordingPath() const { return m_strRecordPath; }

    // Called on the GUI thread when the look for unfinished recordings at
    // the start is over (after the user has been told of what it did).
    void SetRepairedHandler(std::function<void(const QStringList& repaired, const QStringList& failed)> fn)
    {
        m_fnRepaired = std::move(fn);
    }
    // Whether that look is still running.
    bool IsRepairing() const { return m_bRepairing; }

    // Called on the GUI thread after a recording stopped by itself (the file
    // could not be written further), once the user has been told.
    void SetStoppedHandler(std::function<void()> fnStopped) { m_fnStopped = std::move(fnStopped); }

private:
    void StartRecording(VideoRenderWidget* pRenderWidget, int nFrameWidth, int nFrameHeight);
    // bKeepPainting: the window goes on painting while the file is
    // finished and synced (user input waits); the call returns when it is.
    // True when everything recorded reached the disk.
    bool StopRecording(bool bKeepPainting = true);
    void RecordLoop(IVideoRender* pRender);
    // GUI thread: the writer reported that its file takes no more data.
    void OnWriteFailed();
    // Repair thread: every unfinished recording of the folder made whole,
    // except those that could not be before (known: their identities).
    void RepairUnfinished(const QString& strFolder, const QStringList& known);
    // GUI thread: tells the user what the repair did and remembers the files
    // that could not be made whole (unrepaired: their identities), so that
    // each is reported once.
    void OnRepairDone(const QStringList& repaired, const QStringList& failed, const QStringList& unrepaired);

    QWidget* m_pView = nullptr;
    IShutterSound* m_pShutterSound = nullptr;
    std::unique_ptr<VideoWriter> m_pWriter;
    std::unique_ptr<std::thread> m_pThread;
    std::atomic<bool> m_bRunning{false};
    // Wakes the recording thread early when the recording stops.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    // Context of the failure notice posted to the GUI thread; a notice for a
    // recorder that is gone is dropped with it.
    std::unique_ptr<QObject> m_pNotifier;
    std::function<void()> m_fnStopped;
    std::function<void(const QStringList&, const QStringList&)> m_fnRepaired;
    std::thread m_repairThread;
    std::atomic<bool> m_bRepairAbort{false};
    std::atomic<bool> m_bRepairing{false};
    bool m_bStopping = false;  // the file is being finished
    int m_nFrameInterval = 0;   // milliseconds between pictures
    int m_nRecordWidth = 0;
    int m_nRecordHeight = 0;
    QString m_strRecordPath;
};
