#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QCoreApplication;
class QSettings;
class QTranslator;

// The start-up steps of main(), one function each so they can be tested.
namespace Startup
{
// What the command line asks for besides Qt's own options.
struct CommandLine
{
    int nQuitAfterMs = -1;      // --quit-after MS: end the event loop after MS (headless checks)
    bool bDemoCamera = false;   // --demo-camera: list the demo camera
};

// Reads the command line. --help and --version print their text and end the
// program with 0; an unknown option or a bad value prints why and ends it
// with 1.
CommandLine ParseCommandLine(const QApplication& app);

// Folders looked in for "Pavilux_en.qm", in order: the executable's folder,
// the install tree's data folder (strDataFromBin, relative to the
// executable's folder, e.g. "../share/pavilux"; skipped when empty) and the
// current working directory.
QStringList TranslationFolders(const QString& strDataFromBin);

// Loads "Pavilux_en.qm" from the first of TranslationFolders that has it;
// installs it on the application only when it loads. Returns the translator
// (a child of the application) or null.
QTranslator* InstallTranslation(QApplication* pApp, const QString& strDataFromBin = QString());

// Windows build: the settings folder is created with missing parents.
void PrepareSettingsFolder();

// SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, a closed terminal) end
// the event loop as closing the window does, so that what runs (a
// recording) is finished on the way out instead of cut off.
void QuitOnTerminationSignals(QCoreApplication* pApp);

// The one settings store on config.ini (or the file given), no parent.
// Text is written as UTF-8.
QSettings* CreateSettingsStore();
QSettings* CreateSettingsStore(const QString& strPath);

// The application stylesheet: the resource's bytes up to the first zero
// byte, as UTF-8. Empty when the resource cannot be read.
QString ReadStyleSheet(const QString& strResource = QStringLiteral(":/Lecternia/Resources/Lecternia.qss"));
}
