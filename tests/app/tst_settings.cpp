/*
 * Exercises the Settings functions against an INI file in a temporary folder. QtTest calls init()
 * before and cleanup() after each test function and data row, so each starts with an empty store
 * behind the global g_pSettings. The tests write through Settings::Write() or WriteColor() and
 * read back through the typed readers, checking defaults, range fallback, folder paths and group
 * separation. The temporary folder lives as long as the test object, so folders made in it remain
 * for later tests.
 */
#include "BuildConfig.h"
#include "Globals.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString IniPath() const { return m_dir.filePath("config.ini"); }

private slots:
    void init()
    {
        // The file must go before QSettings opens the path, or values from the previous test or
        // row would be loaded.
        QFile::remove(IniPath());
        g_pSettings = new QSettings(IniPath(), QSettings::IniFormat);
    }
    void cleanup()
    {
        // The destructor writes pending changes to the INI file, which the next init() then
        // removes.
        delete g_pSettings;
        g_pSettings = nullptr;
    }

    void defaultsWithoutFile()
    {
        QCOMPARE(Settings::SavePath(), QString());
        QCOMPARE(Settings::FpsIndex(), 2);
        // Index 2 is the default on both builds, but it selects a different rate in each.
        QCOMPARE(Settings::FramesPerSecond(), kWindowsBuild ? 30 : 20);
        QCOMPARE(Settings::SaveResolutionIndex(), 1);
        QCOMPARE(Settings::PhotoSize(Settings::SaveResolutionIndex()), QSize(1600, 1200));
        QCOMPARE(Settings::RecordResolutionIndex(), 1);
        QCOMPARE(Settings::RecordSize(Settings::RecordResolutionIndex()), QSize(1920, 1080));
        QCOMPARE(Settings::DeviceName(), QString("0"));
        // Tools 1 to 7 share width index 0 and black as defaults. Text, group 8, is checked
        // separately since its weight starts at 1.
        for (int nTool = 1; nTool <= 7; ++nTool)
        {
            QCOMPARE(Settings::ReadIndex(Settings::ToolGroup(nTool), Settings::kKeyWidth, 0, 4), 0);
            QCOMPARE(Settings::ReadColor(Settings::ToolGroup(nTool), Settings::kKeyColor, 0), QColor(Qt::black));
        }
        QCOMPARE(Settings::ReadIndex("Text", "Weight", 1, 4), 1);
        // Reading must not create the file.
        g_pSettings->sync();
        QVERIFY(!QFile::exists(IniPath()));
    }

    void saveRootFollowsBuild()
    {
        // The default has to be read before SavePath is written, because a stored path replaces it
        // on both builds.
        const QString strRoot = Settings::SaveRoot();
        if (kWindowsBuild)
            QVERIFY(strRoot.endsWith("/Pavilux"));
        else
            QCOMPARE(strRoot, QCoreApplication::applicationDirPath());
        Settings::Write("Setting", "SavePath", "/tmp/somewhere");
        QCOMPARE(Settings::SaveRoot(), QString("/tmp/somewhere"));
    }

    void saveFoldersFollowSavePath()
    {
        // This test's folder is writable: the macOS build keeps everything
        // beside the executable, as a build folder or a portable copy does.
        QVERIFY(!Settings::UsesUserFolders());
        const QString strRoot = kWindowsBuild
            ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Pavilux"
            : QCoreApplication::applicationDirPath();
        QCOMPARE(Settings::SettingsFolder(), strRoot);
        QCOMPARE(Settings::PhotoFolder(), strRoot + "/Screenshot/");
        QCOMPARE(Settings::RecordFolder(), strRoot + "/Record/");
        // A chosen save path is kept as it is, trailing slash and all.
        Settings::Write("Setting", "SavePath", m_dir.path() + "/");
        // The double slash is expected: the stored root ends in a slash and the folder name is
        // appended with its own.
        QCOMPARE(Settings::PhotoFolder(), m_dir.path() + "//Screenshot/");
        QCOMPARE(Settings::RecordFolder(), m_dir.path() + "//Record/");
    }

    void saveFolderUnderARootIsOneLevel()
    {
        // The folder under a chosen root is made, the root itself is not.
        QVERIFY(Settings::MakeSaveFolder(m_dir.filePath("Screenshot/")));
        QVERIFY(QDir(m_dir.filePath("Screenshot")).exists());
        QVERIFY(Settings::MakeSaveFolder(m_dir.filePath("Screenshot/")));  // already there
        // "gone" does not exist, so making "Record" would need two levels. The call must fail and
        // leave no partial path behind.
        QVERIFY(!Settings::MakeSaveFolder(m_dir.filePath("gone/Record/")));
        QVERIFY(!QDir(m_dir.filePath("gone")).exists());
    }

    void groupsAreSeparate()
    {
        Settings::Write("Line", "Width", 3);
        Settings::WriteColor("Line", "Color", QColor(10, 20, 30, 40));
        QCOMPARE(Settings::ReadIndex("Line", "Width", 0, 4), 3);
        // Same key, other group: the 3 stored under Line must not show up under Arrow.
        QCOMPARE(Settings::ReadIndex("Arrow", "Width", 0, 4), 0);
        QCOMPARE(Settings::ReadColor("Arrow", "Color", 0), QColor(Qt::black));
        // The alpha byte is dropped on the way back.
        QCOMPARE(Settings::ReadColor("Line", "Color", 0), QColor(10, 20, 30));
        g_pSettings->sync();
        // A second QSettings on the same path shows the stored values without the Settings
        // readers. Line being the sole group also proves that reading Arrow added nothing.
        QSettings raw(IniPath(), QSettings::IniFormat);
        QCOMPARE(raw.childGroups(), QStringList{"Line"});
        // The stored number keeps alpha 40, so the alpha is lost in ReadColor() and not in
        // WriteColor().
        QCOMPARE(raw.value("Line/Color").toUInt(), QColor(10, 20, 30, 40).rgba());
    }

    void outOfRangeIndicesFallBackToDefault_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        // QtTest runs this data function before init(), when no store is open. Only calls that do
        // not need g_pSettings, such as the table counts, belong here.
        const int nFpsLast = Settings::FpsCount() - 1;
        QTest::newRow("fps in range") << "FPS" << QVariant(nFpsLast) << nFpsLast;
        QTest::newRow("fps past end") << "FPS" << QVariant(nFpsLast + 1) << 2;
        QTest::newRow("fps negative") << "FPS" << QVariant(-1) << 2;
        // A plain conversion of "fast" to int yields 0, which is a valid index. Expecting 2 makes
        // sure a failed conversion is told apart from a stored 0.
        QTest::newRow("fps text") << "FPS" << QVariant("fast") << 2;
        QTest::newRow("photo past end") << "SaveResolution" << QVariant(Settings::PhotoSizeCount()) << 1;
        QTest::newRow("photo 0") << "SaveResolution" << QVariant(0) << 0;
        // Index 2 is valid for photo sizes but already past the end for record sizes, so the two
        // limits must not be mixed up.
        QTest::newRow("record 2") << "RecordResolution" << QVariant(2) << 1;
        QTest::newRow("record huge") << "RecordResolution" << QVariant(1 << 30) << 1;
    }
    void outOfRangeIndicesFallBackToDefault()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        // The temporary QByteArray lives until the end of this statement, so the pointer is valid
        // for the whole call.
        Settings::Write("Setting", key.toUtf8().constData(), stored);
        int nRead = -1;
        // The last branch takes every other key, so a row with a new key needs its own branch here
        // or it would read the record resolution.
        if (key == "FPS")
            nRead = Settings::FpsIndex();
        else if (key == "SaveResolution")
            nRead = Settings::SaveResolutionIndex();
        else
            nRead = Settings::RecordResolutionIndex();
        QCOMPARE(nRead, expected);
    }

    void penIndicesFallBackToReadersDefault()
    {
        Settings::Write("Round", "Width", 4);
        Settings::Write("Text", "Weight", 99);
        // The last argument is a count, so 4 allows indices 0 to 3 and the stored 4 is rejected.
        // The result is then the caller's default: 0 here, 1 on the next line, from the same
        // stored value.
        QCOMPARE(Settings::ReadIndex("Round", "Width", 0, 4), 0);
        QCOMPARE(Settings::ReadIndex("Round", "Width", 1, 4), 1);
        QCOMPARE(Settings::ReadIndex("Text", "Weight", 1, 4), 1);
    }

    void tables()
    {
        // Valid tool numbers run from 1 to 8; 0 and 9 are the first ones outside and must give
        // null, not a neighbouring name.
        QCOMPARE(Settings::ToolGroup(0), nullptr);
        QCOMPARE(QString(Settings::ToolGroup(1)), QString("Line"));
        QCOMPARE(QString(Settings::ToolGroup(7)), QString("Round"));
        QCOMPARE(QString(Settings::ToolGroup(8)), QString("Text"));
        QCOMPARE(Settings::ToolGroup(9), nullptr);
        QCOMPARE(Settings::PhotoSizeCount(), kWindowsBuild ? 4 : 3);
        QCOMPARE(Settings::FpsValue(0), 10);
        // Using FpsCount() - 1 ties the check to the real end of the table, so an entry appended
        // there is noticed.
        QCOMPARE(Settings::FpsValue(Settings::FpsCount() - 1), kWindowsBuild ? 30 : 25);
        // Index 3 exists only with the four photo sizes of the Windows build; with three, the last
        // valid index is 2.
        if (kWindowsBuild)
            QCOMPARE(Settings::PhotoSize(3), QSize(3264, 2440));
        QCOMPARE(Settings::PhotoSize(2), QSize(2592, 1544));
        QCOMPARE(Settings::RecordSize(0), QSize(1280, 720));
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
