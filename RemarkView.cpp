/*
 * Turns clicks on the annotation buttons and incoming control codes into a type signal followed by
 * an operation signal, and moves a highlight between the buttons. Tool clicks go through
 * ChooseTool, which emits both signals and then swaps the highlight; control codes emit the same
 * pair but only take the highlight away. m_nOperation records which tool is lit, so it has to
 * change together with the Highlight calls.
 */
#include "RemarkView.h"

#include "ControlCodes.h"
#include "IVideoRender.h"
#include "PanelIcon.h"
#include "ui_RemarkView.h"

#include <QPainter>

namespace
{
// Remark types that have a button here, with their icon's base name.
struct ToolIcon
{
    int nOperation;
    const char* pIcon;
};
// Row order must match pButtons in Highlight, which shares the index. The codes have a gap (no row
// for 6), so rows are searched by nOperation, not indexed by it.
const ToolIcon kToolIcons[] = {{1, "Line"}, {2, "Doodle"}, {3, "Arrow"},    {4, "Triangle"},
                               {5, "Rect"}, {7, "Round"},  {8, "Text"},     {9, "Erase"}};
const char* const kWhiteText = "color: rgb(255, 255, 255);";
const char* const kBlackText = "color: rgb(0, 0, 0);";
} // namespace

RemarkView::RemarkView(QWidget* parent)
    : QWidget(parent)
    , m_pUi(new Ui::RemarkView)
    , m_nOperation(0)
{
    // Creates the buttons, so it must run before the connects below use them.
    m_pUi->setupUi(this);
    setFocusPolicy(Qt::StrongFocus);
    connect(m_pUi->lineButton, &QPushButton::clicked, this, &RemarkView::OnClickLineButton);
    connect(m_pUi->doodleButton, &QPushButton::clicked, this, &RemarkView::OnClickDoodleButton);
    connect(m_pUi->arrowButton, &QPushButton::clicked, this, &RemarkView::OnClickArrowButton);
    connect(m_pUi->triangleButton, &QPushButton::clicked, this, &RemarkView::OnClickTriangleButton);
    connect(m_pUi->rectButton, &QPushButton::clicked, this, &RemarkView::OnClickRectButton);
    connect(m_pUi->roundButton, &QPushButton::clicked, this, &RemarkView::OnClickRoundButton);
    connect(m_pUi->textButton, &QPushButton::clicked, this, &RemarkView::OnClickTextButton);
    connect(m_pUi->eraserButton, &QPushButton::clicked, this, &RemarkView::OnClickEraseButton);
    connect(m_pUi->clearButton, &QPushButton::clicked, this, &RemarkView::OnClickClearButton);
}

RemarkView::~RemarkView()
{
    // Frees only the struct of pointers; the widgets are children of this view and go with
    // QWidget's destructor.
    delete m_pUi;
}

void RemarkView::OnClickLineButton() { ChooseTool(1, 1); }
void RemarkView::OnClickDoodleButton() { ChooseTool(1, 2); }
void RemarkView::OnClickArrowButton() { ChooseTool(1, 3); }
void RemarkView::OnClickTriangleButton() { ChooseTool(1, 4); }
void RemarkView::OnClickRectButton() { ChooseTool(1, 5); }
void RemarkView::OnClickRoundButton() { ChooseTool(1, 7); }
void RemarkView::OnClickTextButton() { ChooseTool(2, 8); }
void RemarkView::OnClickEraseButton() { ChooseTool(0, 9); }

void RemarkView::OnClickClearButton()
{
    // Clearing is an action, not a tool: the current tool stays chosen.
    emit RemarkOperationChanged(kRemarkClear);
}

// The signals go out even when the tool is already chosen; only the redraw is skipped. The initial
// 0 matches no row, so the first Highlight(0, false) changes nothing.
void RemarkView::ChooseTool(int nType, int nOperation)
{
    emit RemarkTypeChanged(nType);
    emit RemarkOperationChanged(nOperation);
    if (m_nOperation == nOperation)
        return;
    Highlight(m_nOperation, false);
    m_nOperation = nOperation;
    Highlight(m_nOperation, true);
}

void RemarkView::OnOneControlHappend(int nType)
{
    int nOperation;
    switch (nType)
    {
    case CONTROL_EMPHASIZE_ON:
        nOperation = kRemarkEmphasize;
        break;
    case CONTROL_SHADE_ON:
        nOperation = kRemarkShade;
        break;
    case CONTROL_REGION_OFF:
        nOperation = kRemarkNone;
        break;
    default:
        return;
    }
    emit RemarkTypeChanged(0);
    emit RemarkOperationChanged(nOperation);
    if (m_nOperation != nOperation)
    {
        Highlight(m_nOperation, false);
        // Must be stored although no button is lit here: with Line (1) left in the field, the next
        // click on Line would return early in ChooseTool and its button would stay unlit.
        m_nOperation = nOperation;
    }
}

void RemarkView::Highlight(int nOperation, bool bOn)
{
    QPushButton* const pButtons[] = {m_pUi->lineButton, m_pUi->doodleButton, m_pUi->arrowButton,
                                     m_pUi->triangleButton, m_pUi->rectButton, m_pUi->roundButton,
                                     m_pUi->textButton, m_pUi->eraserButton};
    for (int i = 0; i < static_cast<int>(sizeof(kToolIcons) / sizeof(kToolIcons[0])); ++i)
    {
        if (kToolIcons[i].nOperation != nOperation)
            continue;
        // Operation 7 is found at i = 5: roundButton gets RoundSel.png and black text when on,
        // Round.png and white text when off.
        const QString strIcon = QString::fromLatin1(kToolIcons[i].pIcon) + (bOn ? "Sel.png" : ".png");
        SetPanelIcon(pButtons[i], strIcon);
        pButtons[i]->setStyleSheet(QString::fromLatin1(bOn ? kBlackText : kWhiteText));
        return;
    }
}

void RemarkView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(112, 118, 130));
}
