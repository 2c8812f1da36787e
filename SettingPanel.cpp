/*
 * Shows four buttons on a flat background: three clicks leave as codes on one signal, and the
 * fourth is handled here. The record icon is never toggled by the click itself. It is chosen from
 * g_bRecording each time, so it follows the state of the recording even when the recording ended
 * without a click.
 */
#include "SettingPanel.h"

#include "BuildConfig.h"
#include "Globals.h"
#include "PanelIcon.h"
#include "ui_SettingPanel.h"

#include <QPainter>

#include "AboutDlg.h"
#include "Settings.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

SettingPanel::SettingPanel(QWidget* parent)
    : QWidget(parent)
    , m_pUi(new Ui::SettingPanel)
{
    m_pUi->setupUi(this);
    if constexpr (kBuild.bInfoOpensSaveFolder)
        m_pUi->infoButton->setText(tr("历史"));
    connect(m_pUi->photoButton, &QPushButton::clicked, this, &SettingPanel::OnClickPhotoButton);
    connect(m_pUi->recordButton, &QPushButton::clicked, this, &SettingPanel::OnClickRecordButton);
    connect(m_pUi->setButton, &QPushButton::clicked, this, &SettingPanel::OnClickSetButton);
    connect(m_pUi->infoButton, &QPushButton::clicked, this, &SettingPanel::OnClickInfoButton);
}

SettingPanel::~SettingPanel()
{
    delete m_pUi;
}

void SettingPanel::OnClickPhotoButton()
{
    emit OneControlHappend(0);
}

void SettingPanel::OnClickRecordButton()
{
    // Slots connected directly have run when emit returns, which is why g_bRecording can be read
    // next. Over a queued connection it would still hold the old state.
    emit OneControlHappend(1);
    // The recording has started or stopped by now; the icon shows which.
    SetPanelIcon(m_pUi->recordButton, g_bRecording ? "RecordSel.png" : "Record.png");
}

void SettingPanel::OnRecordingStopped()
{
    SetPanelIcon(m_pUi->recordButton, g_bRecording ? "RecordSel.png" : "Record.png");
}

void SettingPanel::OnClickSetButton()
{
    emit OneControlHappend(2);
}

void SettingPanel::OnClickInfoButton()
{
    if constexpr (kBuild.bInfoOpensSaveFolder)
    {
        QString strFolder = Settings::SavePath();
        if (strFolder.isEmpty())
            strFolder = Settings::DefaultSaveRoot();
        // mkdir creates one level only, so the parent of strFolder has to exist.
        if (!QDir(strFolder).exists())
            QDir().mkdir(strFolder);
        // The desktop's file manager shows the folder; a failure is not reported.
        QDesktopServices::openUrl(QUrl::fromLocalFile(strFolder));
    }
    else
    {
        // The dialog has no parent to delete it. exec returns once it is closed, so it can be
        // deleted right after.
        AboutDlg* pDialog = new AboutDlg(nullptr);
        pDialog->exec();
        delete pDialog;
    }
}

void SettingPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(98, 104, 116));
}
