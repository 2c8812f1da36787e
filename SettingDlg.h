#pragma once

#include <QDialog>
#include <QString>

namespace Ui
{
class SettingDlg;
}

// The settings dialog. OK writes the group "Setting" and the network camera
// values of this run; the caller then reads m_bChanged and m_nDeviceIndex.
class SettingDlg : public QDialog
{
    Q_OBJECT

public:
    explicit SettingDlg(QWidget* parent = nullptr);
    ~SettingDlg() override;

    // The camera the caller has chosen (open, or waited for), as listed now:
    // shown selected, and the one OK compares the choice with. An index
    // outside the list leaves the selection from the stored settings.
    void SelectDevice(int nIndex);

    int m_nDeviceIndex;  // list index of the chosen camera; -1 while the list is empty
    bool m_bChanged;     // OK found another camera or a changed network camera value

private slots:
    void OnClickChooseButton();
    void OnNetworkCameraChanged(int nState);
    void OnClickOkButton();

private:
    Ui::SettingDlg* m_pUi;
    QString m_strDevice;
};
