#pragma once

#include "ControlCodes.h"

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QWidget>

#include <cstdint>

class ICamera;
class ICameraNotify;
class ICameraScaling;
class QTimer;
class VideoViewRecorder;
class VideoViewWidget;
namespace Ui
{
class VideoView;
}

// The live picture. It owns the open camera and shows each new picture as the
// camera reports it (a camera that does not tell is polled on a timer), turns
// tool and option changes into pen and font settings (stored per tool),
// dispatches control codes to the camera or to a software effect, and runs
// the photo, recording and settings actions.
class VideoView : public QWidget
{
    Q_OBJECT

public:
    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    VideoViewWidget* GetViewWidget() const { return m_pViewWidget; }
    bool HasCamera() const { return m_pCamera != nullptr; }
    VideoViewRecorder* GetRecorder() const { return m_pRecorder; }
    // Interval of the frame timer in ms, or 0 while it is stopped.
    int FrameInterval() const;
    // Least time in ms between two pictures shown of a camera that tells of
    // its pictures: the FPS setting's interval (200 ms after a camera
    // switch, like the frame timer), never shorter than a screen refresh.
    double ShowInterval() const;

    // The software effects; they belong to the view and survive a camera switch.
    int RemarkType() const { return m_nRemarkType; }
    int RotateAngle() const { return m_nRotateAngle; }
    bool IsFrozen() const { return m_bFrozen; }
    bool IsMirror() const { return m_bMirror; }
    bool IsMosaic() const { return m_bMosaic; }
    bool IsCompare() const { return m_bCompare; }
    bool IsTitle() const { return m_bTitle; }
    int ZoomLevel() const { return m_nZoomLevel; }
    // Whether the sign that no live picture arrives is shown.
    bool IsNoSignalShown() const;
    // Whether what is shown needs the camera's full picture (annotations or
    // a drawing tool, an effect on the frame's own pixels, a recording);
    // otherwise a camera that can is asked for pictures converted straight
    // into the size they are shown at.
    bool NeedsFullPicture() const;
    // The picture the renderer holds is one converted smaller than its full size.
    bool IsScaledPictureShown() const { return m_bScaledShown; }

    // No new picture for this long, or a camera that reports itself gone:
    // the sign. A camera without pictures this long, or gone, is opened
    // again by its identity (or name), at most once per interval. A camera
    // just opened, first or again, has longer for its first picture (a
    // phone's encoder start after a connection of up to 3 s, a slow UVC
    // camera).
    static constexpr int kNoSignalAfterMs = 2000;
    static constexpr int kReopenAfterMs = 5000;
    static constexpr int kFirstPictureGraceMs = 8000;
    static constexpr int kReopenEveryMs = 3000;

    // The control codes the open camera can perform, bit n for code n; every
    // bit set without a camera or for one that does not tell; none while the
    // open camera is lost (unplugged), until it or another is open again.
    unsigned int CameraControlCodes() const;

    // The camera the view keeps to: its name and stable identity (empty when
    // it has none).
    const QByteArray& ChosenName() const { return m_strCameraName; }
    const QByteArray& ChosenId() const { return m_strCameraId; }

signals:
    // A recording stopped by itself (its file could not be written).
    void RecordingStopped();
    // Another camera was opened (or none), or the open one was lost or came
    // back: CameraControlCodes() changed.
    void CameraControlsChanged(unsigned int uCodes);

public slots:
    void OnReadFrame();
    // A camera that tells of its pictures has published one (queued to the
    // GUI thread).
    void OnFrameArrived();
    void OnRemarkOperationChanged(int nType);
    void OptionSettingChanged(int nWidthIndex, QColor& crColor);
    void OnOneControlHappend(int nType);
    void OnSetControlHappend(int nType);
    // Shows or hides the sign and opens a lost camera again.
    void OnCheckCamera();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyEffect(SoftwareEffect eEffect);
    void RunSettingDialog();
    // Takes pCamera (may be null) as the open camera, remembering the name
    // and identity it was listed under so that it can be found again.
    void SetCamera(ICamera* pCamera, int nIndex);
    void ReopenCamera();
    // Index of the camera kept to in the list now, or -1.
    int FindChosenCamera() const;
    // Lets go of the open camera, which tells nothing more from then on.
    void ReleaseCamera();
    // Hands the camera's newest picture to the view widget; false when there
    // was no new one.
    bool ComposeNewest();
    // Shows the newest picture now, or when the interval since the last one
    // has passed.
    void ScheduleShow();
    void OnShowTimer();
    // Tells a camera that converts into the shown size the area its pictures
    // are shown in now (none while the full picture is needed).
    void UpdateShownArea();
    // The picture held converted small is handed over again: at its full
    // size, or at the size it is shown at now (after a resize or a turn).
    void ShowFullPicture();
    void ShowScaledAgain();
    // What NeedsFullPicture() depends on may have changed.
    void OnNeedChanged();
    // Hands a camera buffer of nWidth x nHeight, a picture of sizePicture, to the view widget.
    void HandOver(const unsigned char* pBuffer, int nWidth, int nHeight, const QSize& sizePicture);

    Ui::VideoView* m_pUi;
    VideoViewWidget* m_pViewWidget;
    ICamera* m_pCamera;
    QTimer* m_pFrameTimer;
    // Pictures as they arrive: the camera's notification side (null for a
    // camera that does not tell), the relay that queues its calls to the GUI
    // thread, the timer of a picture held back until the interval has
    // passed, when the last picture was shown and arrived, and the camera's
    // picture period as seen so far (0 before two pictures came).
    class FrameRelay;
    ICameraNotify* m_pNotify;
    ICameraScaling* m_pScaling;
    // The area told to it (-1 x -1: none yet) and whether turned; whether the
    // picture held is one converted smaller, and the size of the picture held
    // from it (empty when none, or a zoomed one).
    QSize m_sizeShownArea;
    bool m_bShownTurned;
    bool m_bScaledShown;
    QSize m_sizeScaledShown;
    FrameRelay* m_pRelay;
    QTimer* m_pShowTimer;
    QElapsedTimer m_clock;
    qint64 m_nLastShownNs;
    qint64 m_nLastArrivalNs;
    double m_dPeriodMs;
    double m_dLastGapMs;   // between the last two pictures
    double m_dFpsIntervalMs;
    // Watching the picture: the name the camera was listed under (empty for
    // none), whether it is the macOS build's network camera, the last
    // picture sequence seen, and when the last new picture came.
    QTimer* m_pCheckTimer;
    QByteArray m_strCameraName;
    QByteArray m_strCameraId;
    // Namesakes of the camera kept to that are other cameras (their own
    // identities): never opened in its place.
    QList<QByteArray> m_listOtherIds;
    // A camera was chosen (stored, or in the settings dialog): while it is
    // not listed no other one is opened in its place.
    bool m_bHasChoice;
    bool m_bNetworkCamera;
    uint64_t m_uLastSequence;
    QElapsedTimer m_sinceCameraOpened;
    // The camera's work toward its first picture, and since when it last moved.
    uint64_t m_uLastProgress = 0;
    QElapsedTimer m_sinceProgress;
    QElapsedTimer m_sincePicture;
    QElapsedTimer m_sinceReopen;
    bool m_bCameraWasOpened;
    // A camera was seen gone: the sign stays, also over the camera opened
    // again in its place, until a picture comes.
    bool m_bGoneSeen;
    // The open camera was open and no longer is: its buttons can do nothing.
    bool m_bControlsLost = false;
    bool m_bInDialog;
    VideoViewRecorder* m_pRecorder;  // photo and recording actions
    int m_nRemarkType;
    bool m_bFrozen;
    int m_nRotateAngle;
    bool m_bMirror;
    bool m_bMosaic;
    int m_nFrameWidth;
    int m_nFrameHeight;
    // Windows build: comparison, title strip and the digital zoom.
    bool m_bCompare;
    bool m_bTitle;
    int m_nZoomLevel;
    bool m_bZoomInHeld;
    bool m_bZoomOutHeld;
};
