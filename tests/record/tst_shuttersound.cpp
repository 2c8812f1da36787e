// The system shutter sound player: which program it starts, with what, and
// that it starts nothing for a missing file or when no player exists.

#include "Recorder/ShutterSound.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks the shutter sound player against fake players: small shell scripts in a temporary folder
// that becomes the whole PATH for one test. Each test installs the scripts it needs, calls Play,
// and then looks for the argument file a started script leaves behind. PATH belongs to the whole
// process, so init and cleanup must stay paired around each test.
class TestShutterSound : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void playsTheFileWithThePlayerFound_data();
    void playsTheFileWithThePlayerFound();
    void missingFilePlaysNothing();
    void noPlayerAtAll();

private:
    // A stand-in player in PATH that writes down its arguments.
    void AddPlayer(const QString& strName);
    QStringList WaitForCall(const QString& strName);

    std::unique_ptr<QTemporaryDir> m_pDir;
    // PATH as it was before init replaced it; cleanup puts it back.
    QByteArray m_path;
};

void TestShutterSound::init()
{
    m_pDir = std::make_unique<QTemporaryDir>();
    QDir(m_pDir->path()).mkdir("bin");
    m_path = qgetenv("PATH");
    // Replaced, not extended, so a real player installed on the machine cannot be found.
    qputenv("PATH", QFile::encodeName(m_pDir->filePath("bin")));
}

void TestShutterSound::cleanup()
{
    qputenv("PATH", m_path);
    m_pDir.reset();
}

void TestShutterSound::AddPlayer(const QString& strName)
{
    // The script needs /bin/mv by full path because PATH holds only the fake players. Writing to
    // .tmp and renaming means the .args file is complete as soon as it exists.
    QFile script(m_pDir->filePath("bin/" + strName));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // One argument a line, written at once when complete.
    script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"%1.tmp\"\n/bin/mv \"%1.tmp\" \"%1\"\n")
                     .arg(m_pDir->filePath(strName + ".args"))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Polls for up to 5 s and returns an empty list if the script never ran, which fails the caller's
// comparison. Skipping empty parts drops the piece after the last newline.
QStringList TestShutterSound::WaitForCall(const QString& strName)
{
    QFile args(m_pDir->filePath(strName + ".args"));
    QElapsedTimer timer;
    timer.start();
    while (!args.exists() && timer.elapsed() < 5000)
        QTest::qWait(20);
    if (!args.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestShutterSound::playsTheFileWithThePlayerFound_data()
{
    QTest::addColumn<QStringList>("players");
    QTest::addColumn<QString>("used");
    QTest::newRow("PulseAudio's player first") << QStringList{"paplay", "aplay"} << "paplay";
    QTest::newRow("else ALSA's") << QStringList{"aplay"} << "aplay";
}

void TestShutterSound::playsTheFileWithThePlayerFound()
{
    QFETCH(QStringList, players);
    QFETCH(QString, used);
    for (const QString& strPlayer : players)
        AddPlayer(strPlayer);
    // A name a shell would take apart, starting like an option.
    const QString strSound = m_pDir->filePath("-x $(touch boom); Photo.wav");
    QFile sound(strSound);
    QVERIFY(sound.open(QIODevice::WriteOnly));
    sound.write("RIFF");
    sound.close();

    QElapsedTimer timer;
    timer.start();
    QVERIFY(SystemShutterSound()->Play(strSound));
    QVERIFY(timer.elapsed() < 1000);  // does not wait for the player
    // Two entries mean the path arrived as one argument, spaces and all, after the "--".
    QCOMPARE(WaitForCall(used), (QStringList{"--", strSound}));
    for (const QString& strPlayer : players)
        if (strPlayer != used)
            QVERIFY(!QFile::exists(m_pDir->filePath(strPlayer + ".args")));
    QVERIFY(!QFile::exists("boom"));
}

void TestShutterSound::missingFilePlaysNothing()
{
    AddPlayer("paplay");
    QVERIFY(!SystemShutterSound()->Play(m_pDir->filePath("Photo.wav")));
    QVERIFY(!SystemShutterSound()->Play(m_pDir->path()));  // a folder is no sound
    // Gives a player started by mistake time to leave its .args file.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_pDir->filePath("paplay.args")));
}

void TestShutterSound::noPlayerAtAll()
{
    const QString strSound = m_pDir->filePath("Photo.wav");
    QFile sound(strSound);
    QVERIFY(sound.open(QIODevice::WriteOnly));
    // The file exists, though empty, so the refusal is not due to a missing file.
    sound.close();
    QVERIFY(!SystemShutterSound()->Play(strSound));
}

QTEST_GUILESS_MAIN(TestShutterSound)
#include "tst_shuttersound.moc"
