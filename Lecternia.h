#pragma once

#include "ui_Lecternia.h"

#include <QMainWindow>
#include <QRect>

class ControlPanel;
class SettingPanel;
class ToolView;
class VideoView;

// The main window: tool column top left, setting panel bottom left, the live
// picture top right and the control panel bottom right, placed by hand on
// every resize, and the wiring between them.
class Lecternia : public QMainWindow
{
    Q_OBJECT

public:
    explicit Lecternia(QWidget* parent = nullptr);
    ~Lecternia() override;

public slots:
    void OnRemarkTypeChanged(int nType);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();

    Ui::LecterniaClass ui;
    ToolView* m_pToolView;
    SettingPanel* m_pSettingPanel;
    VideoView* m_pVideoView;
    ControlPanel* m_pControlPanel;
    int m_nRemarkType;
    QRect m_rcTool;
    QRect m_rcVideo;
    QRect m_rcBottom;
};
