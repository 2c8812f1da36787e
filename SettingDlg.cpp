#include "SettingDlg.h"

#include "BuildConfig.h"
#include "Globals.h"
#include "IDeviceMgr.h"
#include "Settings.h"
#include "ui_SettingDlg.h"

#include <QFileDialog>
#include <QStringList>

namespace
{
// A port field: a decimal number that fits a TCP port, anything else is 0.
unsigned int ReadPort(const QString& strText)
{
    bool bOk = false;
    const unsigned int uPort = strText.trimmed().toUInt(&bOk, 10);
    return bOk && uPort <= 65535 ? uPort : 0;
}
} // namespace

SettingDlg::SettingDlg(QWidget* parent)
    : QDialog(parent)
    , m_nDeviceIndex(-1)
    , m_bChanged(false)
    , m_pUi(new Ui::SettingDlg)
    , m_bChoiceListed(!Settings::HasDeviceChoice())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_pUi->setupUi(this);

    // Stored indices outside the tables read as their defaults, so every
    // list always has a selection.
    QString strSavePath = Settings::SavePath();
    const int nFps = Settings::FpsIndex();
    const int nSave = Settings::SaveResolutionIndex();
    const int nRecord = Settings::RecordResolutionIndex();
    m_strDevice = Settings::DeviceName();

    connect(m_pUi->chooseButton, &QPushButton::clicked, this, &SettingDlg::OnClickChooseButton);
    connect(m_pUi->networkCamera, &QCheckBox::stateChanged, this, &SettingDlg::OnNetworkCameraChanged);
    connect(m_pUi->okButton, &QPushButton::clicked, this, &SettingDlg::OnClickOkButton);

    if (strSavePath.isEmpty())
    {
        if constexpr (kBuild.bDocumentsFolders)
            strSavePath = Settings::DefaultSaveRoot() + "/";
        else
            strSavePath = Settings::DefaultSaveRoot();  // the executable's folder, or the user's pictures folder
    }
    m_pUi->pathEdit->setText(strSavePath);

    for (int i = 0; i < Settings::FpsCount(); ++i)
        m_pUi->fpsCB->addItem(QString::number(Settings::FpsValue(i)));
    for (int i = 0; i < Settings::PhotoSizeCount(); ++i)
        m_pUi->saveCB->addItem(QString::fromLatin1(Settings::PhotoSizeLabel(i)));
    for (int i = 0; i < Settings::RecordSizeCount(); ++i)
        m_pUi->recordCB->addItem(QString::fromLatin1(Settings::RecordSizeLabel(i)));
    m_pUi->fpsCB->setCurrentIndex(nFps);
    m_pUi->saveCB->setCurrentIndex(nSave);
    m_pUi->recordCB->setCurrentIndex(nRecord);

    int nCount = 0;
    if (g_pDeviceMgr)
    {
        g_pDeviceMgr->Refresh();
        nCount = g_pDeviceMgr->GetDeviceCount();
    }
    if (nCount > 0)
    {
        QStringList listNames;
        for (int i = 0; i < nCount; ++i)
        {
            // Names are UTF-8; a missing one still takes its place in the list.
            const char* pName = g_pDeviceMgr->GetCameraName(i);
            const QString strName = pName ? QString::fromUtf8(pName) : QString();
            // Cameras of one model share a name: the second and later are
            // numbered in the list (only there), so they can be told apart.
            const int nEarlier = pName ? int(listNames.count(strName)) : 0;
            listNames << strName;
            m_pUi->deviceCB->addItem(nEarlier > 0 ? QString("%1 (%2)").arg(strName).arg(nEarlier + 1) : strName);
        }
        // The stored identity tells two cameras of one model apart.
        const QByteArray strId = Settings::DeviceId().toUtf8();
        m_nDeviceIndex = strId.isEmpty() ? -1 : g_pDeviceMgr->FindCameraById(strId.constData());
        if (m_nDeviceIndex < 0)
            m_nDeviceIndex = g_pDeviceMgr->FindCamera(m_strDevice.toUtf8().constData());
        m_bChoiceListed = m_bChoiceListed || m_nDeviceIndex >= 0;
        if (static_cast<unsigned int>(m_nDeviceIndex) >= static_cast<unsigned int>(nCount))
            m_nDeviceIndex = 0;
        m_pUi->deviceCB->setCurrentIndex(m_nDeviceIndex);
    }
    else
    {
        m_pUi->deviceCB->setEnabled(false);
    }

    if (g_bNetworkCamera)
        m_pUi->networkCamera->setChecked(true);
    m_pUi->addrEdit->setText(QString::fromStdString(g_strNetworkCameraIP));
    m_pUi->controlPortEdit->setText(QString::number(g_uCommandPort));
    m_pUi->videoPortEdit->setText(QString::number(g_uVideoPort));
}

SettingDlg::~SettingDlg()
{
    delete m_pUi;
}

void SettingDlg::SelectDevice(int nIndex)
{
    m_bChoiceListed = nIndex >= 0 && nIndex < m_pUi->deviceCB->count();
    if (!m_bChoiceListed)
        return;
    m_nDeviceIndex = nIndex;
    m_pUi->deviceCB->setCurrentIndex(nIndex);
}

void SettingDlg::OnClickChooseButton()
{
    const QString strFolder = QFileDialog::getExistingDirectory(this, QString(), QString(), QFileDialog::ShowDirsOnly);
    if (!strFolder.isEmpty())
        m_pUi->pathEdit->setText(strFolder);
}

void SettingDlg::OnNetworkCameraChanged(int nState)
{
    const bool bOn = nState == Qt::Checked;
    m_pUi->addrEdit->setEnabled(bOn);
    m_pUi->controlPortEdit->setEnabled(bOn);
    m_pUi->videoPortEdit->setEnabled(bOn);
}

void SettingDlg::OnClickOkButton()
{
    using namespace Settings;
    const int nDevice = m_pUi->deviceCB->currentIndex();
    // With per-user folders an untouched default stays unset: photos and
    // recordings keep their own folders instead of both moving under the
    // pictures folder.
    const QString strPath = m_pUi->pathEdit->text();
    if (!(UsesUserFolders() && SavePath().isEmpty() && strPath == DefaultSaveRoot()))
        Write(kGroupSetting, kKeySavePath, strPath);
    Write(kGroupSetting, kKeyFps, m_pUi->fpsCB->currentIndex());
    Write(kGroupSetting, kKeySaveResolution, m_pUi->saveCB->currentIndex());
    Write(kGroupSetting, kKeyRecordResolution, m_pUi->recordCB->currentIndex());
    // A chosen camera that is unplugged now stays the choice unless another
    // one is picked.
    if (m_bChoiceListed || nDevice != m_nDeviceIndex)
    {
        const char* pName = g_pDeviceMgr && nDevice >= 0 ? g_pDeviceMgr->GetCameraName(nDevice) : nullptr;
        Write(kGroupSetting, kKeyDevice, pName ? QString::fromUtf8(pName) : QString());
        const char* pId = pName ? g_pDeviceMgr->GetCameraId(nDevice) : nullptr;
        Write(kGroupSetting, kKeyDeviceId, pId ? QString::fromUtf8(pId) : QString());
    }

    if (nDevice != m_nDeviceIndex)
    {
        m_nDeviceIndex = nDevice;
        m_bChanged = true;
    }

    const bool bOn = m_pUi->networkCamera->isChecked();
    const std::string strAddress = m_pUi->addrEdit->text().toUtf8().toStdString();
    const unsigned int uCommandPort = ReadPort(m_pUi->controlPortEdit->text());
    const unsigned int uVideoPort = ReadPort(m_pUi->videoPortEdit->text());
    if (bOn != g_bNetworkCamera)
    {
        g_bNetworkCamera = bOn;
        m_bChanged = true;
    }
    if (bOn)
    {
        if (strAddress != g_strNetworkCameraIP)
        {
            g_strNetworkCameraIP = strAddress;
            m_bChanged = true;
        }
        if (uCommandPort != g_uCommandPort)
        {
            g_uCommandPort = uCommandPort;
            m_bChanged = true;
        }
        if (uVideoPort != g_uVideoPort)
        {
            g_uVideoPort = uVideoPort;
            m_bChanged = true;
        }
    }
    close();
}
