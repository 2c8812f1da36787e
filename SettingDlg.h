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
    // outside the list (that camera is unplugged) leaves the selection from
    // the stored settings, and OK stores no camera unless another is picked.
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
    // The chosen camera is in the list (or none was chosen yet): otherwise
    // the selection shown is only a stand-in, and OK keeps the stored choice.
    bool m_bChoiceListed;
};
