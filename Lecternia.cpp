#include "Lecternia.h"

#include "ControlCodes.h"
#include "ControlPanel.h"
#include "KeysOverlay.h"
#include "OptionPanel.h"
#include "PresenterKeys.h"
#include "RemarkView.h"
#include "SettingPanel.h"
#include "ToolView.h"
#include "VideoRenderWidget.h"
#include "VideoView.h"
#include "VideoViewWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMap>
#include <QPainter>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace
{
// A black or white screen over the whole window. A click also ends it.
class BlankScreen : public QWidget
{
public:
    explicit BlankScreen(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName("blankScreen");
        setAutoFillBackground(true);
        hide();
    }

protected:
    void mousePressEvent(QMouseEvent*) override { hide(); }
};

// A toggle button shows its "Sel" icon while its effect is on.
bool IsButtonOn(const QAbstractButton* pButton)
{
    return pButton->property("iconFile").toString().endsWith(QLatin1String("Sel.png"));
}
} // namespace

Lecternia::Lecternia(QWidget* parent)
    : QMainWindow(parent)
    , m_nRemarkType(0)
    , m_bFullScreen(false)
    , m_bWasMaximized(false)
    , m_pEdgeTimer(nullptr)
    , m_bBottomEdge(false)
    , m_bLeftEdge(false)
    , m_nHeldKey(0)
    , m_pHeldButton(nullptr)
{
    ui.setupUi(this);
    m_pToolView = new ToolView(this);
    m_pToolView->show();
    m_pSettingPanel = new SettingPanel(this);
    m_pSettingPanel->show();
    m_pVideoView = new VideoView(this);
    m_pVideoView->show();
    m_pControlPanel = new ControlPanel(this);
    m_pControlPanel->show();
    m_pBlank = new BlankScreen(this);
    m_pKeysOverlay = new KeysOverlay(this);
    m_pEdgeTimer = new QTimer(this);
    connect(m_pEdgeTimer, &QTimer::timeout, this, &Lecternia::OnCheckEdges);
    Layout();

    // The order matters: Qt calls the receivers of one signal in the order of
    // connection. The video view learns a new tool before the option panel
    // reports that tool's width and colour, and a control code reaches the
    // remark view before the video view. The connections are string-based so
    // that dumpObjectInfo() names each receiver and slot in that order.
    RemarkView* pRemarkView = m_pToolView->m_pRemarkView;
    OptionPanel* pOptionPanel = m_pToolView->m_pOptionPanel;
    connect(pRemarkView, SIGNAL(RemarkTypeChanged(int)), this, SLOT(OnRemarkTypeChanged(int)));
    connect(pRemarkView, SIGNAL(RemarkOperationChanged(int)), m_pVideoView, SLOT(OnRemarkOperationChanged(int)));
    connect(pOptionPanel, SIGNAL(OptionSettingChanged(int, QColor&)), m_pVideoView,
            SLOT(OptionSettingChanged(int, QColor&)));
    connect(m_pControlPanel, SIGNAL(OneControlHappend(int)), pRemarkView, SLOT(OnOneControlHappend(int)));
    connect(m_pControlPanel, SIGNAL(OneControlHappend(int)), m_pVideoView, SLOT(OnOneControlHappend(int)));
    connect(m_pSettingPanel, SIGNAL(OneControlHappend(int)), m_pVideoView, SLOT(OnSetControlHappend(int)));
    connect(m_pVideoView, SIGNAL(RecordingStopped()), m_pSettingPanel, SLOT(OnRecordingStopped()));
    connect(pRemarkView, SIGNAL(RemarkOperationChanged(int)), pOptionPanel, SLOT(OnPenTypeChanged(int)));
    connect(pRemarkView, SIGNAL(RemarkOperationChanged(int)), m_pControlPanel, SLOT(OnOptionChanged(int)));
    connect(m_pVideoView, SIGNAL(CameraControlsChanged(unsigned int)), m_pControlPanel,
            SLOT(OnCameraControlsChanged(unsigned int)));
    m_pControlPanel->OnCameraControlsChanged(m_pVideoView->CameraControlCodes());  // the camera opened first

    AddKeysToToolTips();
    // Keys are looked at before the widget with the focus sees them, so a
    // focused button does not take Space for itself.
    qApp->installEventFilter(this);
}

Lecternia::~Lecternia()
{
    qApp->removeEventFilter(this);
}

void Lecternia::OnRemarkTypeChanged(int nType)
{
    if (nType == m_nRemarkType)
        return;
    m_nRemarkType = nType;
    Layout();
}

void Lecternia::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    Layout();
}

void Lecternia::Layout()
{
    const QSize sizeSetting = m_pSettingPanel->minimumSize();
    const int nButtonsWidth = m_pControlPanel->GetButtonsWidth();
    const int nContentHeight = m_pToolView->m_nContentHeight;
    const QSize sizeMinimum(sizeSetting.width() + nButtonsWidth + 2, nContentHeight + sizeSetting.height() + 2);
    // A projector's screen may be smaller than the window's minimum.
    setMinimumSize(m_bFullScreen ? QSize(0, 0) : sizeMinimum);

    const int nWidth = m_bFullScreen ? width() : std::max(width(), sizeMinimum.width());
    const int nHeight = m_bFullScreen ? height() : std::max(height(), sizeMinimum.height());
    const int nTop = nHeight - sizeSetting.height();
    const int nLeft = sizeSetting.width();

    m_rcTool = QRect(0, 0, nLeft, nTop - 2);
    m_rcVideo = QRect(nLeft + 1, 0, nWidth - nLeft - 1, nTop - 3);
    m_rcBottom = QRect(nLeft + 1, nTop, nWidth - nLeft - 1, nHeight - nTop);

    m_pToolView->move(m_rcTool.topLeft());
    m_pToolView->setFixedSize(m_rcTool.size());
    m_pVideoView->move(m_rcVideo.topLeft());
    m_pVideoView->setFixedSize(m_rcVideo.size());
    m_pSettingPanel->move(0, nTop);
    m_pControlPanel->move(m_rcBottom.topLeft());
    m_pControlPanel->setFixedSize(m_rcBottom.size());
    ui.horSplitLine->move(0, nTop - 1);
    ui.horSplitLine->setFixedSize(nWidth, 2);
    ui.verSplitLine->move(nLeft, 0);
    ui.verSplitLine->setFixedSize(2, nTop - 2);

    if (m_bFullScreen)
    {
        // The picture takes the whole screen; the panels keep their places
        // and come over it from the edges.
        m_pVideoView->move(0, 0);
        m_pVideoView->setFixedSize(std::max(nWidth, 1), std::max(nHeight, 1));
        if (nWidth < sizeMinimum.width())
        {
            // A screen narrower than the window (a 1024-pixel projector): the
            // controls take the whole bottom row, the setting panel sits
            // above them and the tool column above that.
            const int nRow = sizeSetting.height();
            m_pControlPanel->move(0, nHeight - nRow);
            m_pControlPanel->setFixedSize(nWidth, nRow);
            m_pSettingPanel->move(0, nHeight - 2 * nRow);
            m_pToolView->setFixedSize(nLeft, std::max(nHeight - 2 * nRow - 2, 1));
        }
    }
    m_pBlank->setGeometry(rect());
    if (m_pKeysOverlay->isVisible())
        m_pKeysOverlay->PlaceInParent();
}

void Lecternia::paintEvent(QPaintEvent* event)
{
    if (!m_bFullScreen)
    {
        QMainWindow::paintEvent(event);
        return;
    }
    // Around a picture smaller than the screen: black, as on a projector.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void Lecternia::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A key held while the window loses the keyboard never sends its release here.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        ReleaseHeldKey();
}

void Lecternia::SetFullScreen(bool bOn)
{
    if (bOn == m_bFullScreen)
        return;
    QWidget* const pPanels[] = {m_pToolView, m_pSettingPanel, m_pControlPanel, m_pVideoView,
                                ui.horSplitLine, ui.verSplitLine};
    if (bOn)
    {
        m_bWasMaximized = isMaximized();
        m_rcNormal = m_bWasMaximized ? normalGeometry() : geometry();
        m_vecShownBefore.clear();
        for (QWidget* pPanel : pPanels)
            m_vecShownBefore.emplace_back(pPanel, !pPanel->isHidden());
        m_bFullScreen = true;
        m_bBottomEdge = false;
        m_bLeftEdge = false;
        for (QWidget* pPanel : pPanels)
            pPanel->setVisible(pPanel == m_pVideoView);
        Layout();
        showFullScreen();
        m_pEdgeTimer->start(kEdgeCheckMs);
    }
    else
    {
        m_pEdgeTimer->stop();
        m_bFullScreen = false;
        m_bBottomEdge = false;
        m_bLeftEdge = false;
        for (const auto& shown : m_vecShownBefore)
            shown.first->setVisible(shown.second);
        if (m_bWasMaximized)
        {
            showMaximized();
        }
        else
        {
            showNormal();
            setGeometry(m_rcNormal);
        }
        Layout();
    }
    update();
}

void Lecternia::OnCheckEdges()
{
    if (!m_bFullScreen)
        return;
    // Only the mouse's place counts: a child under it (the picture, which may
    // have grabbed the mouse while drawing) gets no say. Panels do not
    // appear while a button is held, so a stroke to the edge stays a stroke.
    const QPoint pt = mapFromGlobal(QCursor::pos());
    const bool bButtonHeld = QGuiApplication::mouseButtons() != Qt::NoButton;
    const bool bInside = rect().contains(pt);
    bool bBottom = m_bBottomEdge;
    bool bLeft = m_bLeftEdge;
    if (!bButtonHeld && !m_pBlank->isVisible())
    {
        if (bInside && pt.y() >= height() - kEdgePixels)
            bBottom = true;
        if (bInside && pt.x() < kEdgePixels)
            bLeft = true;
    }
    if (!bButtonHeld)
    {
        const QRect rcBottom = m_pSettingPanel->geometry().united(m_pControlPanel->geometry());
        if (bBottom && !rcBottom.contains(pt))
            bBottom = false;
        if (bLeft && !m_pToolView->geometry().contains(pt))
            bLeft = false;
    }
    ShowEdgePanels(bBottom, bLeft);
}

void Lecternia::ShowEdgePanels(bool bBottom, bool bLeft)
{
    if (bBottom != m_bBottomEdge)
    {
        m_bBottomEdge = bBottom;
        for (QWidget* pPanel : {static_cast<QWidget*>(m_pSettingPanel), static_cast<QWidget*>(m_pControlPanel)})
        {
            pPanel->setVisible(bBottom);
            if (bBottom)
                pPanel->raise();
        }
    }
    if (bLeft != m_bLeftEdge)
    {
        m_bLeftEdge = bLeft;
        m_pToolView->setVisible(bLeft);
        if (bLeft)
            m_pToolView->raise();
    }
}

bool Lecternia::IsBlankShown() const
{
    return m_pBlank->isVisible();
}

QColor Lecternia::BlankColor() const
{
    return m_pBlank->palette().color(QPalette::Window);
}

bool Lecternia::IsKeysListShown() const
{
    return m_pKeysOverlay->isVisible();
}

void Lecternia::ShowBlank(const QColor& crColor)
{
    QPalette palette = m_pBlank->palette();
    palette.setColor(QPalette::Window, crColor);
    m_pBlank->setPalette(palette);
    m_pBlank->setGeometry(rect());
    m_pBlank->raise();
    m_pBlank->show();
}

QAbstractButton* Lecternia::PanelButton(const char* pName) const
{
    return pName ? findChild<QAbstractButton*>(QLatin1String(pName)) : nullptr;
}

void Lecternia::AddKeysToToolTips()
{
    // Each button names the keys that run it, in the order of the key list.
    QMap<QAbstractButton*, QStringList> mapKeys;
    QList<QAbstractButton*> listOrder;
    for (const PresenterKey& key : PresenterKeys())
    {
        if (!key.pKeyName || (key.eAction != KeyAction::ClickButton && key.eAction != KeyAction::HoldButton))
            continue;
        QAbstractButton* pButton = PanelButton(key.pButton);
        if (!pButton)
            continue;
        if (!mapKeys.contains(pButton))
            listOrder << pButton;
        mapKeys[pButton] << PresenterKeyName(key);
    }
    for (QAbstractButton* pButton : listOrder)
    {
        const QString strTip = pButton->toolTip().isEmpty() ? pButton->text() : pButton->toolTip();
        pButton->setToolTip(strTip + QStringLiteral(" (") + mapKeys[pButton].join(QStringLiteral(", ")) +
                            QStringLiteral(")"));
    }
}

bool Lecternia::IsTypingText() const
{
    const QTextEdit* pTextBox = m_pVideoView->GetViewWidget()->GetRenderWidget()->GetTextBox();
    return pTextBox->isVisible();
}

bool Lecternia::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    const QEvent::Type eType = pEvent->type();
    if (eType != QEvent::KeyPress && eType != QEvent::KeyRelease)
        return QMainWindow::eventFilter(pWatched, pEvent);
    QWidget* pWidget = qobject_cast<QWidget*>(pWatched);
    if (!pWidget || pWidget->window() != this)
        return QMainWindow::eventFilter(pWatched, pEvent);
    QKeyEvent* pKeyEvent = static_cast<QKeyEvent*>(pEvent);
    if (eType == QEvent::KeyRelease)
    {
        // The release of a held key ends the hold wherever it goes. Shift let
        // go first turns the release of "+" into one of "=": any key standing
        // for the held button ends it.
        if (m_pHeldButton && !pKeyEvent->isAutoRepeat())
        {
            const PresenterKey* pReleased = FindPresenterKey(pKeyEvent->key(), pKeyEvent->modifiers());
            if (pKeyEvent->key() == m_nHeldKey
                || (pReleased && pReleased->eAction == KeyAction::HoldButton
                    && PanelButton(pReleased->pButton) == m_pHeldButton))
                ReleaseHeldKey();
        }
        if (IsTypingText())
            return false;
        return FindPresenterKey(pKeyEvent->key(), pKeyEvent->modifiers()) != nullptr;
    }
    // While a text annotation is typed every key belongs to the text.
    if (IsTypingText())
        return false;
    return HandleKeyPress(pKeyEvent);
}

bool Lecternia::HandleKeyPress(QKeyEvent* pEvent)
{
    // The black or white screen and the key list end with any key, which
    // does nothing else.
    if (m_pBlank->isVisible() || m_pKeysOverlay->isVisible())
    {
        if (!pEvent->isAutoRepeat())
        {
            m_pBlank->hide();
            m_pKeysOverlay->hide();
        }
        return true;
    }
    const PresenterKey* pKey = FindPresenterKey(pEvent->key(), pEvent->modifiers());
    if (!pKey)
        return false;
    // A key held down acts once. No tool is picked while a shape is being
    // drawn: the drawing would end as a shape of the new tool.
    const bool bDrawing = QGuiApplication::mouseButtons() != Qt::NoButton && pKey->pContext
                          && qstrcmp(pKey->pContext, "RemarkView") == 0;
    if (!pEvent->isAutoRepeat() && !bDrawing)
        RunKey(*pKey, pEvent->key());
    return true;
}

void Lecternia::RunKey(const PresenterKey& key, int nPressedKey)
{
    QAbstractButton* pButton = PanelButton(key.pButton);
    switch (key.eAction)
    {
    case KeyAction::ClickButton:
        if (pButton)
            pButton->click();  // nothing when the button is disabled
        break;
    case KeyAction::SetButtonOn:
    case KeyAction::SetButtonOff:
        if (pButton && IsButtonOn(pButton) != (key.eAction == KeyAction::SetButtonOn))
            pButton->click();
        break;
    case KeyAction::HoldButton:
        // The button's own press and release, as a mouse would give them.
        if (pButton && pButton->isEnabled() && !m_pHeldButton)
        {
            m_nHeldKey = nPressedKey;
            m_pHeldButton = pButton;
            pButton->setDown(true);
            emit pButton->pressed();
        }
        break;
    case KeyAction::FullScreen:
        SetFullScreen(!m_bFullScreen);
        break;
    case KeyAction::FullScreenOn:
        SetFullScreen(true);
        break;
    case KeyAction::Leave:
        // What switching a region off does in the tool column: no tool.
        m_pToolView->m_pRemarkView->OnOneControlHappend(CONTROL_REGION_OFF);
        SetFullScreen(false);
        break;
    case KeyAction::Help:
        m_pKeysOverlay->PlaceInParent();
        m_pKeysOverlay->raise();
        m_pKeysOverlay->show();
        break;
    case KeyAction::BlackScreen:
        ShowBlank(Qt::black);
        break;
    case KeyAction::WhiteScreen:
        ShowBlank(Qt::white);
        break;
    }
}

void Lecternia::ReleaseHeldKey()
{
    QAbstractButton* pButton = m_pHeldButton;
    m_pHeldButton = nullptr;
    m_nHeldKey = 0;
    if (!pButton)
        return;
    pButton->setDown(false);
    emit pButton->released();
}
