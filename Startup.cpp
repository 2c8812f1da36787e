/*
 * Readies the process around the application object: it parses options, finds the translation,
 * opens the settings store and the stylesheet, and ties POSIX signals and FFmpeg's log into Qt. A
 * termination signal travels as one byte through a socket pair to a notifier, so the quitting
 * itself happens in the event loop. FFmpeg messages pass a level check, then a rate limit under
 * one mutex, and end in a logging category. The application must exist before folders are looked
 * up, because they start from the executable's path.
 */
#include "Startup.h"

#include "BuildConfig.h"
#include "Settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QTranslator>

#include <QSocketNotifier>
#include <QElapsedTimer>

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>
#include <unistd.h>

// Where the translation and config.ini were found (silent unless switched on).
Q_LOGGING_CATEGORY(lcStartup, "pavilux.startup", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFfmpeg, "pavilux.ffmpeg")

namespace
{
// The signal handler only writes a byte here; the event loop reads it.
int g_signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions: write() is one, while Qt calls,
// allocation and locks are not.
void OnTerminationSignal(int nSignal)
{
    // write() may change errno, and the interrupted code may be about to read its own value.
    const int nSaved = errno;
    const char cSignal = static_cast<char>(nSignal);
    (void)::write(g_signalPipe[0], &cSignal, 1);
    errno = nSaved;
}

// Guards the limiter, the clock and the prefix flag below, which the callback shares between
// threads.
std::mutex g_ffmpegLogMutex;
Startup::LogRateLimit g_ffmpegLogLimit(Startup::kLogBurst, Startup::kLogWindowMs);
QElapsedTimer g_ffmpegLogClock;
// FFmpeg updates this to remember whether the next text begins a new line and needs a prefix, so
// it has to outlive a single call.
int g_nFfmpegPrintPrefix = 1;

// Called on the decoding and recording threads.
void OnFfmpegLog(void* pClass, int nLevel, const char* pFormat, va_list args)
{
    // FFmpeg's levels grow with verbosity, so a larger number is a less serious message; those
    // leave before the lock is taken.
    if (nLevel > AV_LOG_WARNING)
        return;
    std::lock_guard<std::mutex> lock(g_ffmpegLogMutex);
    int nLeftOut = 0;
    if (!g_ffmpegLogLimit.Admit(g_ffmpegLogClock.elapsed(), &nLeftOut))
        return;  // not even formatted: a flood costs little
    char szLine[512];
    av_log_format_line2(pClass, nLevel, pFormat, args, szLine, sizeof(szLine), &g_nFfmpegPrintPrefix);
    if (nLeftOut > 0)
        qCWarning(lcFfmpeg, "%d FFmpeg messages left out", nLeftOut);
    // The log output ends each line itself, so FFmpeg's own newlines would leave blank ones.
    QByteArray baLine(szLine);
    while (baLine.endsWith('\n'))
        baLine.chop(1);
    if (nLevel <= AV_LOG_ERROR)
        qCWarning(lcFfmpeg, "%s", baLine.constData());
    else
        qCInfo(lcFfmpeg, "%s", baLine.constData());
}
} // namespace

namespace Startup
{
void QuitOnTerminationSignals(QCoreApplication* pApp)
{
    // A second call finds the pair already made and adds no second notifier.
    if (!pApp || g_signalPipe[0] >= 0)
        return;
    // Non-blocking ends keep the handler from stalling on a full buffer and let the drain loop
    // stop once nothing is left. On failure the signals keep the handling they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    auto* pNotifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, pApp);
    QObject::connect(pNotifier, &QSocketNotifier::activated, pApp, [pApp] {
        char buffer[16];
        while (::read(g_signalPipe[1], buffer, sizeof buffer) > 0)
        {
        }
        qCInfo(lcStartup, "ending on a termination signal");
        pApp->quit();
    });
    // The handlers go in last, when the pair and its notifier are ready to take a byte.
    struct sigaction action = {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(nSignal, &action, nullptr);
    qCDebug(lcStartup, "termination signals end the event loop");
}

CommandLine ParseCommandLine(const QApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the live picture of a document camera, with annotations, photos and recordings."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demoCamera(QStringLiteral("demo-camera"),
                                        QStringLiteral("List a synthetic camera showing a live document page."));
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"),
                                       QStringLiteral("End the program after <ms> milliseconds."), QStringLiteral("ms"));
    parser.addOption(demoCamera);
    parser.addOption(quitAfter);
    parser.process(app);

    CommandLine result;
    result.bDemoCamera = parser.isSet(demoCamera);
    // Without the option the result keeps -1, a value the check below never lets through. "2500"
    // gives 2500 and "0" is accepted, while "2.5" fails toInt and "-5" fails the range check.
    if (parser.isSet(quitAfter))
    {
        bool bOk = false;
        result.nQuitAfterMs = parser.value(quitAfter).toInt(&bOk);
        if (!bOk || result.nQuitAfterMs < 0)
        {
            std::fprintf(stderr, "%s: --quit-after needs a number of milliseconds, not \"%s\"\n",
                         qPrintable(QCoreApplication::applicationName()), qPrintable(parser.value(quitAfter)));
            std::exit(1);
        }
    }
    return result;
}

QStringList TranslationFolders(const QString& strDataFromBin)
{
    const QString strBin = QCoreApplication::applicationDirPath();
    QStringList folders{strBin};
    // With the executable in "/opt/app/bin", "../share/pavilux" becomes "/opt/app/share/pavilux".
    if (!strDataFromBin.isEmpty())
        folders << QDir::cleanPath(strBin + QLatin1Char('/') + strDataFromBin);
    folders << QDir::currentPath();
    return folders;
}

QTranslator* InstallTranslation(QApplication* pApp, const QString& strDataFromBin)
{
    QTranslator* pTranslator = new QTranslator(pApp);
    // The first folder whose file loads wins, so a copy beside the executable hides an installed
    // one.
    for (const QString& strFolder : TranslationFolders(strDataFromBin))
    {
        // Empty (not null) delimiters and suffix: only the exact file loads, no
        // "Pavilux_en", "Pavilux.qm" or "Pavilux" in its place.
        if (pTranslator->load(QStringLiteral("Pavilux_en.qm"), strFolder, QStringLiteral(""), QStringLiteral("")))
        {
            qCDebug(lcStartup).noquote() << "translation" << strFolder + QStringLiteral("/Pavilux_en.qm");
            pApp->installTranslator(pTranslator);
            return pTranslator;
        }
    }
    qCDebug(lcStartup) << "no translation";
    return nullptr;  // stays owned by the application
}

void PrepareSettingsFolder()
{
    if constexpr (kBuild.bDocumentsFolders)
    {
        const QString strFolder = Settings::SettingsFolder();
        if (!QDir(strFolder).exists())
            QDir().mkpath(strFolder);
    }
}

// With a burst of 20 and a window of 10000 ms, 25 lines in the first window give 20 admitted and 5
// counted. The next line at or after 10000 ms opens a new window, hands over the 5 and is admitted
// as its first line. There is no lock here; the FFmpeg callback holds its mutex around the call.
bool LogRateLimit::Admit(qint64 nNowMs, int* pnLeftOut)
{
    *pnLeftOut = 0;
    // A start of -1 marks a limiter not used yet. A time before the start also opens a window, so
    // a clock that jumps back cannot hold lines off.
    if (m_nWindowStartMs < 0 || nNowMs - m_nWindowStartMs >= m_nWindowMs || nNowMs < m_nWindowStartMs)
    {
        *pnLeftOut = m_nLeftOut;
        m_nWindowStartMs = nNowMs;
        m_nInWindow = 0;
        m_nLeftOut = 0;
    }
    if (m_nInWindow >= m_nBurst)
    {
        ++m_nLeftOut;
        return false;
    }
    ++m_nInWindow;
    return true;
}

void RouteFfmpegLog()
{
    {
        std::lock_guard<std::mutex> lock(g_ffmpegLogMutex);
        // The clock must run before the callback can read it; a repeated call leaves it running,
        // so the current window is kept.
        if (!g_ffmpegLogClock.isValid())
            g_ffmpegLogClock.start();
    }
    av_log_set_callback(OnFfmpegLog);
}

QSettings* CreateSettingsStore()
{
    return CreateSettingsStore(Settings::SettingsFilePath());
}

// The caller owns the result. The codec is set before any value is read or written, so all text
// passes through UTF-8.
QSettings* CreateSettingsStore(const QString& strPath)
{
    qCDebug(lcStartup).noquote() << "settings" << strPath;
    QSettings* pSettings = new QSettings(strPath, QSettings::IniFormat);
    // A camera's name is kept as the user reads it, not as \x escapes;
    // escapes in an older file are still read.
    pSettings->setIniCodec("UTF-8");
    return pSettings;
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
