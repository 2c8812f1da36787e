#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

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
    explicit VideoViewRecorder(QWidget* pView);  // pView: parent of the folder warning box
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

private:
    void StartRecording(VideoRenderWidget* pRenderWidget, int nFrameWidth, int nFrameHeight);
    void StopRecording();
    void RecordLoop(IVideoRender* pRender);

    QWidget* m_pView = nullptr;
    IShutterSound* m_pShutterSound = nullptr;
    std::unique_ptr<VideoWriter> m_pWriter;
    std::unique_ptr<std::thread> m_pThread;
    std::atomic<bool> m_bRunning{false};
    int m_nFrameInterval = 0;   // milliseconds between pictures
    int m_nRecordWidth = 0;
    int m_nRecordHeight = 0;
    QString m_strRecordPath;
};
