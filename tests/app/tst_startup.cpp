/*
 * Checks the start-up code on two levels. The first tests call the Startup helpers directly: log
 * limiting, FFmpeg log routing, the settings store, translation lookup and the style sheet. The
 * others run the two built programs as child processes and judge them by exit status, output and
 * the files they leave. Both levels take the programs and the .qm file from the folder that BinDir
 * names. The direct tests change process-wide state, such as the working directory, the log
 * handlers and the application's style sheet, and put it back for the tests after them.
 */
#include "BuildConfig.h"
#include "Startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <csignal>

extern "C" {
#include <libavutil/log.h>
}
#include <memory>

namespace
{
// PAVILUX_BIN_DIR has to be set before the tests run: unset, it gives an empty string, and the
// paths built from it start at the root.
QString BinDir()
{
    return qEnvironmentVariable("PAVILUX_BIN_DIR");
}

// Leftmost column holding a dark pixel, or -1.
int LeftmostDarkColumn(const QImage& image)
{
    // Columns form the outer loop, so the first hit is the leftmost. Only text-dark pixels count:
    // the style sheet's rgb(67, 195, 234) has a qGray of 157, well above 80.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 80)
                return x;
    return -1;
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Names outside ASCII are written as UTF-8; an older file's escapes
    // still read as the same name.
    // A flood of decoder complaints is cut to a burst per window, with the
    // count of what was left out when the next window opens.
    void logRateLimit()
    {
        // Three messages per window of 1000 ms. The window opened at 0 takes 0, 10 and 20 and
        // refuses 30 and 999; 1000 is a full window later, so it opens the next one and reports
        // those 2.
        Startup::LogRateLimit limit(3, 1000);
        // Starts at -1 so that the first Admit has to write its 0, not just leave the variable
        // alone.
        int nLeftOut = -1;
        // One sequence for one limiter: each row depends on those before it, so rows can't be
        // reordered. A refused call reports 0 while the count builds up; 5000 then reports the 1
        // refused at 1003.
        const struct { qint64 nNowMs; bool bAdmitted; int nLeftOut; } arrCases[] = {
            {0, true, 0}, {10, true, 0}, {20, true, 0}, {30, false, 0}, {999, false, 0},
            {1000, true, 2},  // a new window, and the two left out are told
            {1001, true, 0}, {1002, true, 0}, {1003, false, 0},
            {5000, true, 1}, {4000, true, 0},  // a clock going back opens a window too
        };
        for (const auto& c : arrCases)
        {
            QCOMPARE(limit.Admit(c.nNowMs, &nLeftOut), c.bAdmitted);
            QCOMPARE(nLeftOut, c.nLeftOut);
        }
    }

    void ffmpegMessagesGoToTheLogLimited()
    {
        // Static because a QtMessageHandler is a plain function pointer: the lambda may capture
        // nothing, yet can still reach a static local.
        static QStringList s_lines;
        s_lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& strText) {
                if (QByteArray(context.category) == "pavilux.ffmpeg")
                    s_lines << strText;
            });
        Startup::RouteFfmpegLog();
        // Must neither be logged nor use up the burst; if it were counted, one error line fewer
        // would come through below.
        av_log(nullptr, AV_LOG_INFO, "chatter\n");
        // The loop has to send more than kLogBurst messages and finish within one window, as a
        // second window would let more lines in.
        for (int i = 0; i < 500; ++i)
            av_log(nullptr, AV_LOG_ERROR, "broken unit %d\n", i);
        // Both handlers are put back before the checks, so a failed check leaves no capturing
        // handler behind and its own report is not swallowed.
        av_log_set_callback(av_log_default_callback);
        qInstallMessageHandler(previous);
        QCOMPARE(s_lines.size(), Startup::kLogBurst);
        QCOMPARE(s_lines.first(), QString("broken unit 0"));
        QVERIFY(s_lines.filter("chatter").isEmpty());
    }

    void settingsStoreWritesUtf8()
    {
        QTemporaryDir dir;
        const QString strPath = dir.filePath("config.ini");
        // One character inside Latin-1 and two beyond it, so an encoding that handles only Latin-1
        // would not pass.
        const QString strName = QString::fromUtf8("Kamera \xC3\x9C \xE6\x96\x87\xE6\xA1\xA3");
        {
            // The inner scope matters: QSettings writes its pending changes at the latest when
            // destroyed, and the file is read right after.
            std::unique_ptr<QSettings> pStore(Startup::CreateSettingsStore(strPath));
            pStore->setValue("Setting/Device", strName);
        }
        QFile file(strPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Looks at the raw bytes, since reading back through QSettings would also succeed with
        // escaped text.
        QVERIFY2(file.readAll().contains("Device=" + strName.toUtf8()), qPrintable(strPath));
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Opening with WriteOnly has emptied the file, so only this escaped form is left to read.
        // The doubled backslashes put single ones in the file.
        file.write("[Setting]\nDevice=Kamera \\xdc \\x6587\\x6863\n");
        file.close();
        std::unique_ptr<QSettings> pStore(Startup::CreateSettingsStore(strPath));
        QCOMPARE(pStore->value("Setting/Device").toString(), strName);
    }

    void translationComesFromWorkingDirectory()
    {
        const QString strQm = BinDir() + "/Pavilux_en.qm";
        // Checked first, so that a translation that was never built isn't mistaken for a failed
        // lookup.
        QVERIFY2(QFile::exists(strQm), qPrintable(strQm));
        const QString strOld = QDir::currentPath();

        QTemporaryDir withQm;
        QVERIFY(QFile::copy(strQm, withQm.filePath("Pavilux_en.qm")));
        QDir::setCurrent(withQm.path());
        QTranslator* pTranslator = Startup::InstallTranslation(qApp);
        QVERIFY(pTranslator);
        QCOMPARE(QCoreApplication::translate("ControlPanel", "自动"), QString("Auto"));
        // While installed, the translator would go on answering "Auto", and the check for the
        // untranslated text below would fail.
        QCoreApplication::removeTranslator(pTranslator);
        delete pTranslator;

        // Neither the working directory nor the executable's folder (this
        // test's folder) has the file, and no data folder is given.
        QTemporaryDir without;
        QDir::setCurrent(without.path());
        QCOMPARE(Startup::InstallTranslation(qApp), nullptr);
        // With no translator installed, translate() returns the source text itself.
        QCOMPARE(QCoreApplication::translate("ControlPanel", "自动"), QString("自动"));
        QDir::setCurrent(strOld);
    }

    void translationFolders()
    {
        const QString strBin = QCoreApplication::applicationDirPath();
        // The order is the search order: executable's folder, data folder, working directory. An
        // empty data folder adds no entry.
        QCOMPARE(Startup::TranslationFolders(QString()), (QStringList{strBin, QDir::currentPath()}));
        // A relative data folder is resolved against the executable's folder and cleaned: from
        // /opt/bin, "../share/pavilux" becomes /opt/share/pavilux.
        QCOMPARE(Startup::TranslationFolders("../share/pavilux"),
                 (QStringList{strBin, QDir::cleanPath(strBin + "/../share/pavilux"), QDir::currentPath()}));
    }

    void translationComesFromDataFolder()
    {
        // An install tree: the data folder is found relative to the executable's
        // folder, whatever the working directory is.
        const QString strOld = QDir::currentPath();
        QTemporaryDir share;
        QVERIFY(QFile::copy(BinDir() + "/Pavilux_en.qm", share.filePath("Pavilux_en.qm")));
        const QString strRelative = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(share.path());
        // Makes sure the path is relative and leads out of the executable's folder, as in an
        // install tree.
        QVERIFY(strRelative.startsWith(".."));
        QTemporaryDir elsewhere;
        QDir::setCurrent(elsewhere.path());
        QTranslator* pTranslator = Startup::InstallTranslation(qApp, strRelative);
        // Restored before the checks, because a failing check returns from the test at once.
        QDir::setCurrent(strOld);
        QVERIFY(pTranslator);
        QCOMPARE(QCoreApplication::translate("ControlPanel", "自动"), QString("Auto"));
        QCoreApplication::removeTranslator(pTranslator);
        delete pTranslator;

        // Not found without its relative path.
        QDir::setCurrent(elsewhere.path());
        // Same working directory as in the successful lookup, so it was the relative path that
        // found the file.
        QCOMPARE(Startup::InstallTranslation(qApp), nullptr);
        QDir::setCurrent(strOld);
    }

    void programsFindTranslationBesideThem_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("mac") << "pavilux-mac";
        QTest::newRow("win") << "pavilux-win";
    }
    void programsFindTranslationBesideThem()
    {
        // The programs in the build folder, started from another folder.
        QFETCH(QString, program);
        QTemporaryDir home;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A home of its own keeps the user's settings out of the run. XDG_CONFIG_HOME has to go
        // too, since it would take precedence over the .config folder in HOME.
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The line checked at the end is a debug message of this category, so it is switched on
        // explicitly.
        env.insert("QT_LOGGING_RULES", "pavilux.startup.debug=true");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.start(BinDir() + "/" + program, {"--quit-after", "200"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        const QString strErr = QString::fromUtf8(process.readAllStandardError());
        // Compared with symbolic links resolved. The newline after the path in the check below
        // rules out a longer file name.
        const QString strQm = QFileInfo(BinDir() + "/Pavilux_en.qm").canonicalFilePath();
        QVERIFY2(strErr.contains("pavilux.startup: translation " + strQm + "\n"), qPrintable(strErr));
    }

    void translationLoadsOnlyTheExactFile()
    {
        // Files Qt would try in its place with its default delimiters and suffix.
        const QString strQm = BinDir() + "/Pavilux_en.qm";
        const QString strOld = QDir::currentPath();
        QTemporaryDir near;
        // All three are complete copies of the translation, so loading any of them would succeed
        // and show up as "Auto".
        for (const char* pName : {"Pavilux_en", "Pavilux.qm", "Pavilux"})
            QVERIFY(QFile::copy(strQm, near.filePath(pName)));
        QDir::setCurrent(near.path());
        QTranslator* pTranslator = Startup::InstallTranslation(qApp);
        QDir::setCurrent(strOld);
        QCOMPARE(pTranslator, nullptr);
        QCOMPARE(QCoreApplication::translate("ControlPanel", "自动"), QString("自动"));
    }

    void styleSheetLeftAlignsButtons()
    {
        const QString strSheet = Startup::ReadStyleSheet();
        QVERIFY(strSheet.startsWith("QPushButton"));  // no byte-order mark left in either build
        QVERIFY(strSheet.contains("rgb(67, 195, 234)"));

        QPushButton button("IIII");
        button.resize(400, 40);
        QFont font = button.font();
        font.setPixelSize(20);
        button.setFont(font);
        // Measured before the sheet is set, as proof that the button centres its text by default;
        // otherwise a small nLeft would say nothing about the sheet.
        const int nCentred = LeftmostDarkColumn(button.grab().toImage());
        qApp->setStyleSheet(strSheet);
        const int nLeft = LeftmostDarkColumn(button.grab().toImage());
        // The sheet applies to the whole application, so it is removed before a check can end the
        // test.
        qApp->setStyleSheet(QString());
        QVERIFY2(nCentred > 150, qPrintable(QString::number(nCentred)));
        QVERIFY2(nLeft >= 0 && nLeft < 60, qPrintable(QString::number(nLeft)));
    }

    void missingResourceGivesEmptySheet()
    {
        QCOMPARE(Startup::ReadStyleSheet(":/no/such.qss"), QString());
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        for (const QString& strProgram : {QString("pavilux-mac"), QString("pavilux-win")})
        {
            // The program's name in the tag keeps the rows of the two programs apart in the
            // results.
            const QByteArray tag = strProgram.toUtf8() + " ";
            QTest::newRow(tag + "help") << strProgram << QStringList{"--help"} << 0
                                        << QStringList{"Usage: ", "--help", "--version", "--demo-camera",
                                                       "--quit-after <ms>"}
                                        << QString();
            QTest::newRow(tag + "version") << strProgram << QStringList{"--version"} << 0
                                           << QStringList{strProgram + " 1.0.0\n"} << QString();
            QTest::newRow(tag + "unknown option") << strProgram << QStringList{"--bogus"} << 1 << QStringList{}
                                                  << QString("Unknown option 'bogus'");
            // A value that isn't a number has to end the program with an error, not count as some
            // default time.
            QTest::newRow(tag + "bad time") << strProgram << QStringList{"--quit-after", "soon"} << 1
                                            << QStringList{} << QString("--quit-after needs a number");
        }
    }
    void commandLine()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, stdoutHas);
        QFETCH(QString, stderrHas);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(BinDir() + "/" + program, arguments);
        // No row passes a valid quit time, so a program that went on to open its window would run
        // into this timeout and fail.
        QVERIFY(process.waitForFinished(10000));
        // Comes before the exit code, which means something only after a normal exit.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString strOut = QString::fromUtf8(process.readAllStandardOutput());
        for (const QString& strPart : stdoutHas)
            QVERIFY2(strOut.contains(strPart), qPrintable(strOut));
        // An empty stderrHas means standard error is not checked, not that it must be empty.
        if (!stderrHas.isEmpty())
            QVERIFY2(QString::fromUtf8(process.readAllStandardError()).contains(stderrHas), qPrintable(stderrHas));
    }

    void executablesStartAndQuitCleanly_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("mac") << "pavilux-mac";
        QTest::newRow("win") << "pavilux-win";
    }
    void executablesStartAndQuitCleanly()
    {
        QFETCH(QString, program);
        QTemporaryDir home;
        // A private copy, so that config.ini beside it (macOS build) is ours to check.
        const QString strExe = home.filePath(program);
        QVERIFY(QFile::copy(BinDir() + "/" + program, strExe));
        // The copy has to be executable by its owner, or the process could not start.
        QFile::setPermissions(strExe, QFile::permissions(strExe) | QFile::ExeOwner);

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        process.start(strExe, {"--quit-after", "300"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        // Nothing is written at start-up.
        QVERIFY(!QFile::exists(home.filePath("config.ini")));
        const QString strDocs = home.filePath("Documents/Pavilux");
        if (program == "pavilux-win")
        {
            // This program creates its folder under Documents at start-up, but not yet a settings
            // file in it; the other must not create the folder at all.
            QVERIFY(QDir(strDocs).exists());
            QVERIFY(!QFile::exists(strDocs + "/config.ini"));
        }
        else
        {
            QVERIFY(!QDir(strDocs).exists());
        }
    }

    void executablesEndCleanlyOnTerminationSignals_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("signal");
        for (const char* pProgram : {"pavilux-mac", "pavilux-win"})
        {
            // qPrintable's buffer lasts only to the end of the statement, which is enough because
            // newRow copies the tag.
            QTest::newRow(qPrintable(QString("%1 SIGTERM").arg(pProgram))) << QString(pProgram) << int(SIGTERM);
            QTest::newRow(qPrintable(QString("%1 SIGHUP").arg(pProgram))) << QString(pProgram) << int(SIGHUP);
            QTest::newRow(qPrintable(QString("%1 SIGINT").arg(pProgram))) << QString(pProgram) << int(SIGINT);
        }
    }
    void executablesEndCleanlyOnTerminationSignals()
    {
        // A logout or a shutdown ends the program as closing its window
        // does (a running recording is finished on the way), not cut off.
        QFETCH(QString, program);
        QFETCH(int, signal);
        QTemporaryDir home;
        const QString strExe = home.filePath(program);
        QVERIFY(QFile::copy(BinDir() + "/" + program, strExe));
        QFile::setPermissions(strExe, QFile::permissions(strExe) | QFile::ExeOwner);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_LOGGING_RULES", "pavilux.startup.debug=true");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.path());
        // Longer than the waits below together, at most 10 + 20 + 5 + 20 = 55 s, so a clean exit
        // within them comes from the signal and not from this timer.
        process.start(strExe, {"--quit-after", "60000"});
        QVERIFY(process.waitForStarted(10000));
        QString strErr;
        // Reading takes the output out of the process, so it is gathered in strErr; each poll then
        // searches everything printed so far.
        auto errText = [&]() -> const QString& {
            strErr += QString::fromUtf8(process.readAllStandardError());
            return strErr;
        };
        // Up and running: its settings looked for, and its window shown
        // (which it says when it handles the signals; a program that does
        // not is given a few seconds).
        QTRY_VERIFY_WITH_TIMEOUT(errText().contains("settings"), 20000);
        // The result is left unused on purpose: the signal is sent even if the line never appears.
        // Waiting matters because a signal that arrives before its handler is installed kills the
        // process.
        QTest::qWaitFor(
            [&] {
                return errText().contains("termination signals end the event loop");
            },
            5000);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(20000));
        // QProcess reports a process killed by an unhandled signal as CrashExit, so this tells an
        // orderly end from being cut off.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(errText().contains("ending on a termination signal"));
    }
};

// The button and style sheet tests need the QApplication that this macro creates in a widgets
// build. The .moc include follows because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
