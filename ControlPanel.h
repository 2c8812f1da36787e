#pragma once

#include <QWidget>

#include <vector>

class QPushButton;
namespace Ui
{
class ControlPanel;
}

// The strip of camera control buttons under the picture. Every action
// becomes a control code on OneControlHappend.
class ControlPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ControlPanel(QWidget* parent = nullptr);
    ~ControlPanel() override;

    // Width the button row needs: n x (w + 2) - 2.
    int GetButtonsWidth() const;

signals:
    void OneControlHappend(int nType);

public slots:
    // Another annotation operation was chosen: shade and emphasize lose their look.
    void OnOptionChanged(int nOperation);
    // The open camera can perform the control codes whose bits are set: the
    // camera buttons that can do nothing for it are disabled.
    void OnCameraControlsChanged(unsigned int uCodes);

private slots:
    void OnClickAutoButton();
    void OnPressZoomInButton();
    void OnPressZoomOutButton();
    void OnReleaseButton();
    void OnReleaseZoomInButton();
    void OnReleaseZoomOutButton();
    void OnClickLedButton();
    void OnClickBrightenButton();
    void OnClickDarkenButton();
    void OnPressFocusNearButton();
    void OnPressFocusFarButton();
    void OnClickRotateButton();
    void OnClickMirrorButton();
    void OnClickFrozenButton();
    void OnClickNegativeButton();
    void OnClickShadeButton();
    void OnClickEmphasizeButton();
    void OnClickMosaicButton();
    void OnClickBlackWhiteButton();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Toggle(QPushButton* pButton, bool& bFlag, const char* pIcon, const char* pSelIcon);
    // Enables or disables a button, and shows which.
    void SetButtonEnabled(QPushButton* pButton, bool bEnabled);
    // A hold ended: the move stops, or goes to the button still held.
    void EndHold();

    Ui::ControlPanel* m_pUi;
    std::vector<QPushButton*> m_vecButtons;
    bool m_bLedOn;
    bool m_bFrozen;
    bool m_bMirror;
    bool m_bMosaic;
    bool m_bEmphasize;
    bool m_bShade;
    bool m_bCompare;  // Windows build
    bool m_bTitle;    // Windows build
};
