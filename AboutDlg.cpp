/*
 * Fills a dialog from its generated form, held from constructor to destructor.
 */
#include "AboutDlg.h"

#include "ui_AboutDlg.h"

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent)
    , m_pUi(new Ui::AboutDlg)
{
    // Creates okButton, so it must precede the connect.
    m_pUi->setupUi(this);
    connect(m_pUi->okButton, &QPushButton::clicked, this, &AboutDlg::OnClickOKButton);
}

AboutDlg::~AboutDlg()
{
    delete m_pUi;
}

void AboutDlg::OnClickOKButton()
{
    close();
}
