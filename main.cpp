#include "Globals.h"
#include "IDeviceMgr.h"
#include "Lecternia.h"
#include "PlatformDeviceMgr.h"
#include "Startup.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTimer>

namespace
{
// "--quit-after MS" ends the event loop after MS milliseconds (headless checks).
int QuitAfterMs(const QStringList& args)
{
    const int nAt = args.indexOf(QStringLiteral("--quit-after"));
    if (nAt < 0 || nAt + 1 >= args.size())
        return -1;
    bool bOk = false;
    const int nMs = args.at(nAt + 1).toInt(&bOk);
    return bOk && nMs >= 0 ? nMs : -1;
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication* pApp = new QApplication(argc, argv);
    Startup::InstallTranslation(pApp);
    Startup::PrepareSettingsFolder();
    g_pSettings = Startup::CreateSettingsStore();

    QFile* pStyleFile = new QFile(QStringLiteral(":/Lecternia/Resources/Lecternia.qss"));
    pApp->setStyleSheet(Startup::ReadStyleSheet(pStyleFile->fileName()));

    g_pDeviceMgr = CreatePlatformDeviceMgr();

    Lecternia* pWindow = new Lecternia();
    pWindow->show();

    const int nQuitAfter = QuitAfterMs(pApp->arguments());
    if (nQuitAfter >= 0)
        QTimer::singleShot(nQuitAfter, pApp, &QApplication::quit);

    const int nResult = pApp->exec();

    delete pWindow;
    delete g_pDeviceMgr;
    g_pDeviceMgr = nullptr;
    delete pStyleFile;
    delete g_pSettings;
    g_pSettings = nullptr;
    delete pApp;
    return nResult;
}
