/*
 * Brings the program up, runs its event loop and takes it down again. Options, translation and
 * settings are set up first, then the two globals g_pSettings and g_pDeviceMgr are filled before
 * the main window is built. The exit code of the event loop becomes that of the process.
 */
#include "Globals.h"
#include "IDeviceMgr.h"
#include "Lecternia.h"
#include "Platform/DemoCamera.h"
#include "PlatformDeviceMgr.h"
#include "Settings.h"
#include "Startup.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication* pApp = new QApplication(argc, argv);
    pApp->setApplicationVersion(QStringLiteral(PAVILUX_VERSION));
    // Ties the windows to the desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(PAVILUX_APP_ID));
    pApp->setWindowIcon(QIcon::fromTheme(QStringLiteral(PAVILUX_ICON_NAME)));
    const Startup::CommandLine commandLine = Startup::ParseCommandLine(*pApp);
    Platform::EnableDemoCamera(commandLine.bDemoCamera);
    Startup::InstallTranslation(pApp, QStringLiteral(PAVILUX_DATA_FROM_BIN));
    Settings::SetInstalledDataFolder(QStringLiteral(PAVILUX_DATA_FROM_BIN));
    Startup::PrepareSettingsFolder();
    g_pSettings = Startup::CreateSettingsStore();

    QFile* pStyleFile = new QFile(QStringLiteral(":/Lecternia/Resources/Lecternia.qss"));
    pApp->setStyleSheet(Startup::ReadStyleSheet(pStyleFile->fileName()));

    Startup::RouteFfmpegLog();  // before any camera decodes
    g_pDeviceMgr = CreatePlatformDeviceMgr();

    Lecternia* pWindow = new Lecternia();
    pWindow->show();
    Startup::QuitOnTerminationSignals(pApp);

    // A negative value sets no timer; 0 quits as soon as the event loop runs.
    if (commandLine.nQuitAfterMs >= 0)
        QTimer::singleShot(commandLine.nQuitAfterMs, pApp, &QApplication::quit);

    const int nResult = pApp->exec();

    // The window goes while both globals still exist, and the application object last, because no
    // widget may outlive it.
    delete pWindow;
    delete g_pDeviceMgr;
    g_pDeviceMgr = nullptr;
    delete pStyleFile;
    delete g_pSettings;
    g_pSettings = nullptr;
    delete pApp;
    return nResult;
}
