#pragma once

#include "ControlCodes.h"

#include <QColor>
#include <QWidget>

class ICamera;
class QTimer;
class VideoViewRecorder;
class VideoViewWidget;
namespace Ui
{
class VideoView;
}

// The live picture. It owns the open camera and polls it on a timer, turns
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

    // The software effects; they belong to the view and survive a camera switch.
    int RemarkType() const { return m_nRemarkType; }
    int RotateAngle() const { return m_nRotateAngle; }
    bool IsFrozen() const { return m_bFrozen; }
    bool IsMirror() const { return m_bMirror; }
    bool IsMosaic() const { return m_bMosaic; }
    bool IsCompare() const { return m_bCompare; }
    bool IsTitle() const { return m_bTitle; }
    int ZoomLevel() const { return m_nZoomLevel; }

public slots:
    void OnReadFrame();
    void OnRemarkOperationChanged(int nType);
    void OptionSettingChanged(int nWidthIndex, QColor& crColor);
    void OnOneControlHappend(int nType);
    void OnSetControlHappend(int nType);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyEffect(SoftwareEffect eEffect);
    void RunSettingDialog();

    Ui::VideoView* m_pUi;
    VideoViewWidget* m_pViewWidget;
    ICamera* m_pCamera;
    QTimer* m_pFrameTimer;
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
