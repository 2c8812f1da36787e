/*
 * Turns button actions into control codes, sent out through OneControlHappend, and shows each
 * toggle's state by its icon. Zoom and focus send their code on press and CONTROL_STOP_ADJUST on
 * release; the other buttons act on a click. The toggle flags follow the clicks and take no answer
 * from the receiver, but OnOptionChanged and OnCameraControlsChanged can reset some of them from
 * outside. Shade and emphasize exclude each other, and so do comparison and title.
 */
#include "ControlPanel.h"

#include "BuildConfig.h"
#include "ControlCodes.h"
#include "Globals.h"
#include "IVideoRender.h"
#include "PanelIcon.h"
#include "ui_ControlPanel.h"

#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <utility>

ControlPanel::ControlPanel(QWidget* parent)
    : QWidget(parent)
    , m_pUi(new Ui::ControlPanel)
{
    m_pUi->setupUi(this);
    setFocusPolicy(Qt::StrongFocus);
    // This order is the order on screen: resizeEvent places the buttons from left to right by
    // index.
    m_vecButtons = {m_pUi->autoButton,     m_pUi->zoomInButton,    m_pUi->zoomOutButton,  m_pUi->ledButton,
                    m_pUi->brightenButton, m_pUi->darkenButton,    m_pUi->focusNearButton, m_pUi->focusFarButton,
                    m_pUi->rotateButton,   m_pUi->mirrorButton,    m_pUi->frozenButton,   m_pUi->negativeButton,
                    m_pUi->shadeButton,    m_pUi->emphasizeButton, m_pUi->mosaicButton,   m_pUi->blackWhiteButton};
    // Buttons without a function in this build start faded. OnCameraControlsChanged never touches
    // the negative and black-white buttons, so for those two this setting lasts.
    SetButtonEnabled(m_pUi->ledButton, kBuild.bLamp);
    SetButtonEnabled(m_pUi->negativeButton, kBuild.bCompareAndTitle);
    SetButtonEnabled(m_pUi->blackWhiteButton, kBuild.bCompareAndTitle);
    m_bLedOn = false;
    m_bFrozen = false;
    m_bMirror = false;
    m_bMosaic = false;
    m_bEmphasize = false;
    m_bShade = false;
    m_bCompare = false;
    m_bTitle = false;

    connect(m_pUi->autoButton, &QPushButton::clicked, this, &ControlPanel::OnClickAutoButton);
    connect(m_pUi->zoomInButton, &QPushButton::pressed, this, &ControlPanel::OnPressZoomInButton);
    connect(m_pUi->zoomOutButton, &QPushButton::pressed, this, &ControlPanel::OnPressZoomOutButton);
    // Both branches end in EndHold; only the slot in between differs.
    if constexpr (kBuild.bHeldZoom)
    {
        connect(m_pUi->zoomInButton, &QPushButton::released, this, &ControlPanel::OnReleaseZoomInButton);
        connect(m_pUi->zoomOutButton, &QPushButton::released, this, &ControlPanel::OnReleaseZoomOutButton);
    }
    else
    {
        connect(m_pUi->zoomInButton, &QPushButton::released, this, &ControlPanel::OnReleaseButton);
        connect(m_pUi->zoomOutButton, &QPushButton::released, this, &ControlPanel::OnReleaseButton);
    }
    connect(m_pUi->ledButton, &QPushButton::clicked, this, &ControlPanel::OnClickLedButton);
    connect(m_pUi->brightenButton, &QPushButton::clicked, this, &ControlPanel::OnClickBrightenButton);
    connect(m_pUi->darkenButton, &QPushButton::clicked, this, &ControlPanel::OnClickDarkenButton);
    connect(m_pUi->focusNearButton, &QPushButton::pressed, this, &ControlPanel::OnPressFocusNearButton);
    connect(m_pUi->focusNearButton, &QPushButton::released, this, &ControlPanel::OnReleaseButton);
    connect(m_pUi->focusFarButton, &QPushButton::pressed, this, &ControlPanel::OnPressFocusFarButton);
    connect(m_pUi->focusFarButton, &QPushButton::released, this, &ControlPanel::OnReleaseButton);
    connect(m_pUi->rotateButton, &QPushButton::clicked, this, &ControlPanel::OnClickRotateButton);
    connect(m_pUi->mirrorButton, &QPushButton::clicked, this, &ControlPanel::OnClickMirrorButton);
    connect(m_pUi->frozenButton, &QPushButton::clicked, this, &ControlPanel::OnClickFrozenButton);
    connect(m_pUi->negativeButton, &QPushButton::clicked, this, &ControlPanel::OnClickNegativeButton);
    connect(m_pUi->shadeButton, &QPushButton::clicked, this, &ControlPanel::OnClickShadeButton);
    connect(m_pUi->emphasizeButton, &QPushButton::clicked, this, &ControlPanel::OnClickEmphasizeButton);
    connect(m_pUi->mosaicButton, &QPushButton::clicked, this, &ControlPanel::OnClickMosaicButton);
    connect(m_pUi->blackWhiteButton, &QPushButton::clicked, this, &ControlPanel::OnClickBlackWhiteButton);

    if constexpr (kBuild.bHeldFocus)
    {
        // Focus runs while the button is held: each repeat sends the code and a stop.
        m_pUi->focusNearButton->setAutoRepeat(true);
        // On each repeat Qt emits released and then pressed while the button is still down, so a
        // held focus button runs through EndHold again and again.
        m_pUi->focusFarButton->setAutoRepeat(true);
        setAttribute(Qt::WA_AcceptTouchEvents);
    }
}

ControlPanel::~ControlPanel()
{
    delete m_pUi;
}

// Width of the whole row with gaps of 2 pixels between buttons and none after the last. With 16
// buttons of 40 pixels that is 16 * 42 - 2 = 670. The first button's maximum width stands for all
// of them, here and in resizeEvent, so the two must use the same sum.
int ControlPanel::GetButtonsWidth() const
{
    const int nCount = static_cast<int>(m_vecButtons.size());
    const int nWidth = m_vecButtons.front()->maximumWidth();
    return nCount * (nWidth + 2) - 2;
}

void ControlPanel::OnOptionChanged(int nOperation)
{
    // Clearing is an action, not a tool: the region mode stays on in the
    // view, so its button stays on too.
    if (nOperation == kRemarkClear)
        return;
    // Any tool but the button's own switches that button off: with emphasize on, kRemarkShade
    // resets emphasize and leaves shade alone. Nothing is emitted, as the change has already been
    // made elsewhere and a code would send it round again.
    if (nOperation != kRemarkEmphasize && m_bEmphasize)
    {
        SetPanelIcon(m_pUi->emphasizeButton, "Emphasize.png");
        m_bEmphasize = false;
    }
    if (nOperation != kRemarkShade && m_bShade)
    {
        SetPanelIcon(m_pUi->shadeButton, "Shade.png");
        m_bShade = false;
    }
}

void ControlPanel::SetButtonEnabled(QPushButton* pButton, bool bEnabled)
{
    pButton->setEnabled(bEnabled);
    // White icons look the same greyed: a disabled button is faded instead.
    if (bEnabled)
        pButton->setGraphicsEffect(nullptr);
    else if (!pButton->graphicsEffect())
    {
        // The button owns the installed effect, and setting null above deletes it. The test for an
        // existing effect keeps a second disable from building another one.
        auto* pEffect = new QGraphicsOpacityEffect(pButton);
        pEffect->setOpacity(0.3);
        pButton->setGraphicsEffect(pEffect);
    }
}

void ControlPanel::OnCameraControlsChanged(unsigned int uCodes)
{
    // Bit n of the mask stands for control code n, and the shift binds before the &. A mask of 0x6
    // has bits 1 and 2 set, which allows auto and the lamp and nothing else.
    auto can = [uCodes](int nCode) { return (uCodes >> nCode & 1u) != 0; };
    SetButtonEnabled(m_pUi->autoButton, can(CONTROL_AUTO));
    SetButtonEnabled(m_pUi->ledButton, kBuild.bLamp && can(CONTROL_LED_ON));
    // A camera gone (its lamp goes out with its power) or one without a
    // lamp: the next lamp that can be used starts off.
    if (m_bLedOn && !can(CONTROL_LED_ON))
    {
        // Only the icon and the flag are reset; no CONTROL_LED_OFF is sent.
        SetPanelIcon(m_pUi->ledButton, "Lamp.png");
        m_bLedOn = false;
    }
    SetButtonEnabled(m_pUi->brightenButton, can(CONTROL_BRIGHTEN));
    SetButtonEnabled(m_pUi->darkenButton, can(CONTROL_DARKEN));
    SetButtonEnabled(m_pUi->focusNearButton, can(CONTROL_FOCUS_NEAR));
    SetButtonEnabled(m_pUi->focusFarButton, can(CONTROL_FOCUS_FAR));
    // The Windows build zooms in software when the camera cannot.
    SetButtonEnabled(m_pUi->zoomInButton, kBuild.bHeldZoom || can(CONTROL_ZOOM_IN));
    // With held zoom the buttons stay usable even for a mask of 0.
    SetButtonEnabled(m_pUi->zoomOutButton, kBuild.bHeldZoom || can(CONTROL_ZOOM_OUT));
}

void ControlPanel::OnClickAutoButton()
{
    emit OneControlHappend(CONTROL_AUTO);
}

void ControlPanel::OnPressZoomInButton()
{
    if constexpr (kBuild.bHeldZoom)
        qDebug() << "OnPressZoomInButton";
    emit OneControlHappend(CONTROL_ZOOM_IN);
}

void ControlPanel::OnPressZoomOutButton()
{
    if constexpr (kBuild.bHeldZoom)
        qDebug() << "OnPressZoomOutButton";
    emit OneControlHappend(CONTROL_ZOOM_OUT);
}

void ControlPanel::OnReleaseButton()
{
    EndHold();
}

void ControlPanel::OnReleaseZoomInButton()
{
    EndHold();
}

void ControlPanel::OnReleaseZoomOutButton()
{
    EndHold();
}

// Shared end of all press-and-hold buttons. It must be reached from a slot called by the button's
// signal, because sender() names the released button only there. Example: zoom in and focus near
// are both held and zoom in is released; the panel sends 19 to stop, then 9 so that the focus move
// goes on.
void ControlPanel::EndHold()
{
    emit OneControlHappend(CONTROL_STOP_ADJUST);
    // A key and the mouse may hold two of these buttons at once: the stop
    // ends the move of either, so the one still held starts its own again.
    // The released button itself is skipped: a repeating button is still
    // down while it sends its repeat's release.
    const QObject* pReleased = sender();
    // The order decides when more than one other button is down: the first match restarts and the
    // loop ends, so at most one move follows a stop.
    const std::pair<QPushButton*, int> arrHeld[] = {{m_pUi->zoomInButton, CONTROL_ZOOM_IN},
                                                   {m_pUi->zoomOutButton, CONTROL_ZOOM_OUT},
                                                   {m_pUi->focusNearButton, CONTROL_FOCUS_NEAR},
                                                   {m_pUi->focusFarButton, CONTROL_FOCUS_FAR}};
    for (const auto& held : arrHeld)
    {
        // A button disabled while it was held must not restart, since the camera no longer offers
        // that control.
        if (held.first != pReleased && held.first->isDown() && held.first->isEnabled())
        {
            emit OneControlHappend(held.second);
            return;
        }
    }
}

void ControlPanel::OnClickLedButton()
{
    // On and off have codes of their own, so the flag picks what is sent, unlike mirror, freeze
    // and mosaic, which send one code for both.
    if (m_bLedOn)
    {
        emit OneControlHappend(CONTROL_LED_OFF);
        SetPanelIcon(m_pUi->ledButton, "Lamp.png");
        m_bLedOn = false;
    }
    else
    {
        emit OneControlHappend(CONTROL_LED_ON);
        SetPanelIcon(m_pUi->ledButton, "LampSel.png");
        m_bLedOn = true;
    }
}

void ControlPanel::OnClickBrightenButton()
{
    emit OneControlHappend(CONTROL_BRIGHTEN);
}

void ControlPanel::OnClickDarkenButton()
{
    emit OneControlHappend(CONTROL_DARKEN);
}

void ControlPanel::OnPressFocusNearButton()
{
    emit OneControlHappend(CONTROL_FOCUS_NEAR);
}

void ControlPanel::OnPressFocusFarButton()
{
    emit OneControlHappend(CONTROL_FOCUS_FAR);
}

void ControlPanel::OnClickRotateButton()
{
    // The emit has to come first and the receiver has to run inside it: with a queued connection
    // the angle read below would still be the old one.
    emit OneControlHappend(CONTROL_ROTATE);
    // The video view has advanced the angle by now, if it rotated at all.
    SetPanelIcon(m_pUi->rotateButton, g_nRotateAngle != 0 ? "RotateSel.png" : "Rotate.png");
}

// Flips the caller's flag in place and picks the icon from the new value, so a flag that was false
// ends true with the selected icon. Sending the code is left to the caller.
void ControlPanel::Toggle(QPushButton* pButton, bool& bFlag, const char* pIcon, const char* pSelIcon)
{
    bFlag = !bFlag;
    SetPanelIcon(pButton, bFlag ? pSelIcon : pIcon);
}

void ControlPanel::OnClickMirrorButton()
{
    emit OneControlHappend(CONTROL_MIRROR);
    Toggle(m_pUi->mirrorButton, m_bMirror, "Mirror.png", "MirrorSel.png");
}

void ControlPanel::OnClickFrozenButton()
{
    emit OneControlHappend(CONTROL_FREEZE);
    Toggle(m_pUi->frozenButton, m_bFrozen, "Frozen.png", "FrozenSel.png");
}

void ControlPanel::OnClickMosaicButton()
{
    emit OneControlHappend(CONTROL_MOSAIC);
    Toggle(m_pUi->mosaicButton, m_bMosaic, "Mosaic.png", "MosaicSel.png");
}

// A second click switches the region off. A click while emphasize is on sends only
// CONTROL_SHADE_ON, with no CONTROL_REGION_OFF before it, so the receiver must take the new mode
// as replacing the old.
void ControlPanel::OnClickShadeButton()
{
    if (m_bShade)
    {
        emit OneControlHappend(CONTROL_REGION_OFF);
        SetPanelIcon(m_pUi->shadeButton, "Shade.png");
        m_bShade = false;
        return;
    }
    if (m_bEmphasize)
    {
        SetPanelIcon(m_pUi->emphasizeButton, "Emphasize.png");
        m_bEmphasize = false;
    }
    emit OneControlHappend(CONTROL_SHADE_ON);
    SetPanelIcon(m_pUi->shadeButton, "ShadeSel.png");
    // Set after the emit: an OnOptionChanged call arriving during it finds the flag still false
    // and leaves this button alone.
    m_bShade = true;
}

void ControlPanel::OnClickEmphasizeButton()
{
    if (m_bEmphasize)
    {
        // Shade sends the same code when it goes off; the receiver is not told which of the two
        // regions ended.
        emit OneControlHappend(CONTROL_REGION_OFF);
        SetPanelIcon(m_pUi->emphasizeButton, "Emphasize.png");
        m_bEmphasize = false;
        return;
    }
    if (m_bShade)
    {
        SetPanelIcon(m_pUi->shadeButton, "Shade.png");
        m_bShade = false;
    }
    emit OneControlHappend(CONTROL_EMPHASIZE_ON);
    SetPanelIcon(m_pUi->emphasizeButton, "EmphasizeSel.png");
    m_bEmphasize = true;
}

// The code goes out on every click, and what follows is the panel's own bookkeeping. Without the
// comparison effect the click is a plain camera command and no state is kept.
void ControlPanel::OnClickNegativeButton()
{
    emit OneControlHappend(CONTROL_NEGATIVE);
    if constexpr (!kBuild.bCompareAndTitle)
        return;
    if (m_bCompare)
    {
        SetPanelIcon(m_pUi->negativeButton, "Negative.png");
        m_bCompare = false;
        return;
    }
    // Title gives way without a code of its own: with title on, this click sends just 12, and the
    // receiver has to end the title itself.
    if (m_bTitle)
    {
        SetPanelIcon(m_pUi->blackWhiteButton, "Title.png");
        m_bTitle = false;
    }
    SetPanelIcon(m_pUi->negativeButton, "NegativeSel.png");
    m_bCompare = true;
}

void ControlPanel::OnClickBlackWhiteButton()
{
    emit OneControlHappend(CONTROL_BLACK_WHITE);
    if constexpr (!kBuild.bCompareAndTitle)
        return;
    // Same scheme as the comparison button with the roles swapped: from title on, a click sends 13
    // and clears the flag; from comparison on, it sends 13 and moves the selected icon over here.
    if (m_bTitle)
    {
        SetPanelIcon(m_pUi->blackWhiteButton, "Title.png");
        m_bTitle = false;
        return;
    }
    if (m_bCompare)
    {
        SetPanelIcon(m_pUi->negativeButton, "Negative.png");
        m_bCompare = false;
    }
    SetPanelIcon(m_pUi->blackWhiteButton, "TitleSel.png");
    m_bTitle = true;
}

void ControlPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the background only; the buttons are child widgets and paint themselves on top.
    painter.fillRect(rect(), QColor(98, 104, 116));
}

void ControlPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int nCount = static_cast<int>(m_vecButtons.size());
    const int nWidth = m_vecButtons.front()->maximumWidth();
    // Centres the row: half of what the width leaves beside GetButtonsWidth(). For a width of 800
    // and 16 buttons of 40 pixels this is (800 - 672 + 2) / 2 = 65. In a panel narrower than the
    // row it turns negative, and both ends are cut off alike.
    const int nLeft = (width() - nCount * (nWidth + 2) + 2) / 2;
    for (int i = 0; i < nCount; ++i)
        m_vecButtons[i]->move(nLeft + i * (nWidth + 2), 2);
}
