/*
 * Stacks two headers and two tool panels in one column by fixed positions, worked out once in the
 * constructor from minimum heights.
 */
#include "ToolView.h"

#include "OptionPanel.h"
#include "RemarkView.h"
#include "ui_ToolView.h"

#include <QPainter>

ToolView::ToolView(QWidget* parent)
    : QWidget(parent)
    , m_pUi(new Ui::ToolView)
{
    m_pUi->setupUi(this);
    m_pRemarkView = new RemarkView(this);
    m_pOptionPanel = new OptionPanel(this);

    m_pUi->remarkGroup->move(4, 4);
    m_pRemarkView->move(16, m_pUi->remarkGroup->minimumHeight() + 8);
    // With a header of 30 and a panel of 200, the panel starts at 38 and ends at 238, and the next
    // header starts at 242.
    const int nOptionGroupTop = m_pUi->remarkGroup->minimumHeight() + m_pRemarkView->minimumHeight() + 12;
    m_pUi->optionGroup->move(4, nOptionGroupTop);
    const int nOptionTop = nOptionGroupTop + m_pUi->optionGroup->minimumHeight() + 4;
    m_pOptionPanel->move(16, nOptionTop);
    m_nContentHeight = nOptionTop + m_pOptionPanel->minimumHeight() + 4;
    m_pRemarkView->show();
    m_pOptionPanel->show();
}

ToolView::~ToolView()
{
    delete m_pUi;
}

void ToolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(112, 118, 130));
}
