#pragma once

#include <QDialog>

namespace Ui
{
class AboutDlg;
}

// Product name, version and legal notice; closes on OK.
class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

private slots:
    void OnClickOKButton();

private:
    Ui::AboutDlg* m_pUi;
};
