/*
 * Lets the user pick one of four pen widths and a colour, and keeps the matching buttons
 * highlighted. A button click or a tool change goes through SelectWidth or SelectColor, which move
 * the highlight, and then through Report, which emits the current pair. That pair lives in two
 * members that start from the stored text settings. The tables here and the button arrays further
 * down are parallel, so a new order in one must be made in the others.
 */
#include "OptionPanel.h"

#include "PanelIcon.h"
#include "Settings.h"
#include "ui_OptionPanel.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QPainter>

const QColor g_crPenColors[4] = {QColor(0, 0, 255), QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 0, 0)};
const QString g_strSizeButtonNames[4] = {"sizeWidth1", "sizeWidth2", "sizeWidth3", "sizeWidth4"};
const QString g_strColorButtonNames[4] = {"blueButton", "redButton", "yellowButton", "blackButton"};

namespace
{
// Same order as g_crPenColors, with the entry for other colours last; ShowColor indexes it with
// the result of ColorSlot.
const char* const kColorIcons[5] = {"Blue", "Red", "Yellow", "Black", "More"};
const char* const kWhiteText = "color: rgb(255, 255, 255);";
const char* const kBlackText = "color: rgb(0, 0, 0);";

// Index of the fixed colour equal to crColor (alpha included), 4 for "more".
int ColorSlot(QRgb crColor)
{
    // rgb() of a fixed colour has alpha 255, so blue matches 0xFF0000FF, while 0x000000FF matches
    // nothing and gives 4.
    for (int i = 0; i < 4; ++i)
        if (g_crPenColors[i].rgb() == crColor)
            return i;
    return 4;
}
} // namespace

OptionPanel::OptionPanel(QWidget* parent)
    : QWidget(parent)
    , m_pUi(new Ui::OptionPanel)
{
    m_pUi->setupUi(this);

    m_pSizeGroup = new QButtonGroup(this);
    m_pSizeGroup->setExclusive(true);
    m_pSizeGroup->addButton(m_pUi->sizeWidth1);
    m_pSizeGroup->addButton(m_pUi->sizeWidth2);
    m_pSizeGroup->addButton(m_pUi->sizeWidth3);
    m_pSizeGroup->addButton(m_pUi->sizeWidth4);
    m_pColorGroup = new QButtonGroup(this);
    m_pColorGroup->setExclusive(true);
    m_pColorGroup->addButton(m_pUi->blueButton);
    m_pColorGroup->addButton(m_pUi->redButton);
    m_pColorGroup->addButton(m_pUi->yellowButton);
    m_pColorGroup->addButton(m_pUi->blackButton);
    connect(m_pSizeGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &OptionPanel::OnSizeButtonClicked);
    connect(m_pColorGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &OptionPanel::OnColorButtonClicked);
    connect(m_pUi->moreButton, &QPushButton::clicked, this, &OptionPanel::OnMoreColorButtonClicked);

    // Start with the text settings; they are what a click changes while no tool is chosen.
    using namespace Settings;
    m_nWidthIndex = ReadIndex(kGroupText, kKeyWeight, 0, 4);
    m_crColor = Read(kGroupText, kKeyColor, static_cast<unsigned int>(QColor(0, 0, 255).rgba())).toUInt();
    // Shown from the start, so that a tool whose values equal these is highlighted too.
    ShowWidth(m_nWidthIndex, true);
    ShowColor(m_crColor, true);
}

OptionPanel::~OptionPanel()
{
    // Frees just the struct of pointers; the widgets made by setupUi are children of this panel
    // and go with it.
    delete m_pUi;
}

// Index 2 gives Line3Sel.png when selected and Line3.png when not. An index outside 0 to 3 changes
// no button.
void OptionPanel::ShowWidth(int nWidthIndex, bool bSelected)
{
    if (nWidthIndex < 0 || nWidthIndex > 3)
        return;
    QPushButton* const pButtons[4] = {m_pUi->sizeWidth1, m_pUi->sizeWidth2, m_pUi->sizeWidth3, m_pUi->sizeWidth4};
    SetPanelIcon(pButtons[nWidthIndex], QString("Line%1%2.png").arg(nWidthIndex + 1).arg(bSelected ? "Sel" : ""));
}

void OptionPanel::ShowColor(QRgb crColor, bool bSelected)
{
    QPushButton* const pButtons[5] = {m_pUi->blueButton, m_pUi->redButton, m_pUi->yellowButton, m_pUi->blackButton,
                                      m_pUi->moreButton};
    const int nSlot = ColorSlot(crColor);
    SetPanelIcon(pButtons[nSlot], QString::fromLatin1(kColorIcons[nSlot]) + (bSelected ? "Sel.png" : ".png"));
    pButtons[nSlot]->setStyleSheet(QString::fromLatin1(bSelected ? kBlackText : kWhiteText));
}

void OptionPanel::SelectWidth(int nWidthIndex)
{
    if (nWidthIndex == m_nWidthIndex)
        return;
    // The old index must be drawn unselected before the member is overwritten, since nothing else
    // remembers which button was lit.
    ShowWidth(m_nWidthIndex, false);
    m_nWidthIndex = nWidthIndex;
    ShowWidth(m_nWidthIndex, true);
}

void OptionPanel::SelectColor(QRgb crColor)
{
    if (crColor == m_crColor)
        return;
    // Clear first, then highlight: two colours outside the table share the "more" button, and in
    // the reverse order it would end up unselected.
    ShowColor(m_crColor, false);
    m_crColor = crColor;
    ShowColor(m_crColor, true);
}

void OptionPanel::Report()
{
    // The signal takes a non-const reference, so it needs a named variable. Alpha is dropped here:
    // the colour sent is opaque whatever m_crColor holds.
    QColor crColor(qRed(m_crColor), qGreen(m_crColor), qBlue(m_crColor));
    emit OptionSettingChanged(m_nWidthIndex, crColor);
}

void OptionPanel::OnSizeButtonClicked(QAbstractButton* button)
{
    for (int i = 0; i < 4; ++i)
    {
        // Buttons are told apart by object name, so a rename in the form must be repeated in the
        // name table, or the click does nothing.
        if (button->objectName() == g_strSizeButtonNames[i])
        {
            SelectWidth(i);
            Report();
            return;
        }
    }
}

void OptionPanel::OnColorButtonClicked(QAbstractButton* button)
{
    for (int i = 0; i < 4; ++i)
    {
        if (button->objectName() == g_strColorButtonNames[i])
        {
            SelectColor(g_crPenColors[i].rgb());
            Report();
            return;
        }
    }
}

void OptionPanel::OnMoreColorButtonClicked()
{
    QColorDialog* pDialog = new QColorDialog;
    // The application style left-aligns button texts; the dialog's buttons stay centred.
    pDialog->setStyleSheet("QPushButton{text-align: center;}");
    pDialog->setCurrentColor(QColor(m_crColor));
    const bool bAccepted = pDialog->exec() == QDialog::Accepted;
    const QColor crChosen = pDialog->selectedColor();
    delete pDialog;
    // Cancel keeps the current colour.
    if (!bAccepted || !crChosen.isValid())
        return;
    // A colour that equals a fixed one highlights that button, any other one "more".
    SelectColor(crChosen.rgb());
    Report();
}

void OptionPanel::OnPenTypeChanged(int nOperation)
{
    // A null group means the tool has no stored values: selection and highlight stay as they are
    // and nothing is reported.
    const char* pGroup = Settings::ToolGroup(nOperation);
    if (!pGroup)
        return;
    const bool bText = nOperation == Settings::kTextTool;
    // A stored width outside the table falls back to the default, as if absent.
    const int nWidthIndex = Settings::ReadIndex(pGroup, bText ? Settings::kKeyWeight : Settings::kKeyWidth, 1, 4);
    const QRgb crColor = Settings::Read(pGroup, Settings::kKeyColor, 0u).toUInt();
    SelectWidth(nWidthIndex);
    SelectColor(crColor);
    // Runs even when both values equal the current ones, so that listeners still hear of the
    // change of tool.
    Report();
}

void OptionPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(112, 118, 130));
}
