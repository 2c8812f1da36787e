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

// FFmpeg's warnings and errors go to the program's log (category
// "pavilux.ffmpeg"), at most kLogBurst lines per kLogWindowMs with a count of
// those left out: a broken stream makes the decoder complain for every
// packet, which would bury everything else. Its other messages are dropped.
void RouteFfmpegLog();
constexpr int kLogBurst = 20;
constexpr qint64 kLogWindowMs = 10000;

// The rule RouteFfmpegLog keeps: up to nBurst lines in a window of nWindowMs
// from the first one; Admit answers whether the line at nNowMs is logged and,
// when a new window opens, sets *pnLeftOut to the lines the last one left out.
class LogRateLimit
{
public:
    LogRateLimit(int nBurst, qint64 nWindowMs) : m_nBurst(nBurst), m_nWindowMs(nWindowMs) {}
    bool Admit(qint64 nNowMs, int* pnLeftOut);

private:
    int m_nBurst;
    qint64 m_nWindowMs;
    qint64 m_nWindowStartMs = -1;
    int m_nInWindow = 0;
    int m_nLeftOut = 0;
};

// The one settings store on config.ini (or the file given), no parent.
// Text is written as UTF-8.
QSettings* CreateSettingsStore();
QSettings* CreateSettingsStore(const QString& strPath);

// The application stylesheet: the resource's bytes up to the first zero
// byte, as UTF-8. Empty when the resource cannot be read.
QString ReadStyleSheet(const QString& strResource = QStringLiteral(":/Lecternia/Resources/Lecternia.qss"));
}
