#pragma once

#include "ui_Lecternia.h"

#include <QByteArray>
#include <QColor>
#include <QMainWindow>
#include <QRect>

#include <utility>
#include <vector>

class ControlPanel;
class KeysOverlay;
class QAbstractButton;
class QKeyEvent;
class QTimer;
class SettingPanel;
class ToolView;
class VideoView;
struct PresenterKey;

// The main window: tool column top left, setting panel bottom left, the live
// picture top right and the control panel bottom right, placed by hand on
// every resize, and the wiring between them. It also takes the presenter's
// keys (each one runs what its panel button runs) and shows the picture
// alone on the whole screen, with the panels at the screen's edges.
class Lecternia : public QMainWindow
{
    Q_OBJECT

public:
    explicit Lecternia(QWidget* parent = nullptr);
    ~Lecternia() override;

    // The picture alone on the whole screen; leaving brings the window back
    // as it was (geometry, maximised, panels).
    void SetFullScreen(bool bOn);
    bool IsFullScreenShown() const { return m_bFullScreen; }
    // Panels shown over the picture while the mouse is at that edge in full screen.
    bool IsBottomEdgeShown() const { return m_bBottomEdge; }
    bool IsLeftEdgeShown() const { return m_bLeftEdge; }
    // The black or white screen, shown until any key.
    bool IsBlankShown() const;
    QColor BlankColor() const;
    bool IsKeysListShown() const;

    // Mouse within this many pixels of the bottom or left edge shows the panels.
    static constexpr int kEdgePixels = 3;
    static constexpr int kEdgeCheckMs = 100;

public slots:
    void OnRemarkTypeChanged(int nType);
    // Full screen: shows or hides the edge panels as the mouse comes and goes.
    void OnCheckEdges();

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Layout();
    bool IsTypingText() const;
    bool HandleKeyPress(QKeyEvent* pEvent);
    void RunKey(const PresenterKey& key, int nPressedKey);
    void ReleaseHeldKey();
    QAbstractButton* PanelButton(const char* pName) const;
    void AddKeysToToolTips();
    void ShowBlank(const QColor& crColor);
    void ShowEdgePanels(bool bBottom, bool bLeft);

    Ui::LecterniaClass ui;
    ToolView* m_pToolView;
    SettingPanel* m_pSettingPanel;
    VideoView* m_pVideoView;
    ControlPanel* m_pControlPanel;
    int m_nRemarkType;
    QRect m_rcTool;
    QRect m_rcVideo;
    QRect m_rcBottom;

    // Full screen, and what to bring back after it.
    bool m_bFullScreen;
    bool m_bWasMaximized;
    QRect m_rcNormal;
    std::vector<std::pair<QWidget*, bool>> m_vecShownBefore;
    QTimer* m_pEdgeTimer;
    bool m_bBottomEdge;
    bool m_bLeftEdge;

    QWidget* m_pBlank;             // black or white screen
    KeysOverlay* m_pKeysOverlay;   // F1
    int m_nHeldKey;                // key holding a button down, or 0
    QAbstractButton* m_pHeldButton;
};
