#include "Startup.h"

#include "BuildConfig.h"
#include "Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTranslator>

namespace Startup
{
QTranslator* InstallTranslation(QApplication* pApp)
{
    QTranslator* pTranslator = new QTranslator(pApp);
    if (!pTranslator->load(QStringLiteral("Pavilux_en.qm"), QString(), QString(), QString()))
        return nullptr;  // stays owned by the application
    pApp->installTranslator(pTranslator);
    return pTranslator;
}

void PrepareSettingsFolder()
{
#ifdef PAVILUX_WIN
    const QString strFolder = Settings::SettingsFolder();
    if (!QDir(strFolder).exists())
        QDir().mkpath(strFolder);
#endif
}

QSettings* CreateSettingsStore()
{
    return new QSettings(Settings::SettingsFilePath(), QSettings::IniFormat);
}

QString ReadStyleSheet(const QString& strResource)
{
    QFile file(strResource);
    file.open(QFile::ReadOnly);  // an unreadable resource gives an empty sheet
    QByteArray baStyle = file.readAll();
    const int nZero = baStyle.indexOf('\0');
    if (nZero >= 0)
        baStyle.truncate(nZero);
    file.close();
    return QString::fromUtf8(baStyle);
}
} // namespace Startup
